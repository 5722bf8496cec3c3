#pragma once
// The engine's paste through one Wayland route into a native entry window of another program, and
// the clipboard cases every route must pass; a route's fixture gives its clipboard and keyboard.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "dictation/paste.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/wayland_session.hpp"

namespace kestrova::wayland_test {

class RoutePaste : public ::testing::Test {
 protected:
  virtual platform::Clipboard& clipboard() = 0;
  virtual platform::Keyboard& keyboard() = 0;

  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
  }
  void TearDown() override {
    if (IsSkipped()) return;
    ASSERT_TRUE(wait_restores_done());
    window_.reset();
  }

  // The entry window; it gets the focus once the seat has a keyboard.
  void open_entry() {
    window_.emplace();
    ASSERT_TRUE(window_->wait_ready()) << "the entry window never took the focus";
  }

  // The engine's own timings: a shorter restore delay could put the earlier text back before
  // the entry fetched ours.
  dictation::PasteServices services() {
    return dictation::PasteServices{clipboard(), keyboard(), dictation::PasteTimings{}, restores_};
  }
  bool wait_restores_done() {
    return desktop_test::pump_until([&] { return restores_->running() == 0; });
  }

  void expect_text_reaches_the_entry_and_the_earlier_clipboard_comes_back() {
    ASSERT_TRUE(another_client_copies("earlier clipboard"));
    auto paste = services();
    auto pasted = dictation::paste_text(paste, "Hello from Kestrova");
    ASSERT_TRUE(pasted) << pasted.error();
    EXPECT_TRUE(window_->wait_for_text("Hello from Kestrova")) << window_->last_text().value_or("");
    ASSERT_TRUE(wait_restores_done());
    EXPECT_EQ(selection_seen_by_others(), "earlier clipboard");
  }

  void expect_another_clients_copy_is_not_overwritten() {
    ASSERT_TRUE(another_client_copies("earlier clipboard"));
    auto paste = services();
    ASSERT_TRUE(dictation::paste_text(paste, "dictated words"));
    ASSERT_TRUE(window_->wait_for_text("dictated words")) << window_->last_text().value_or("");
    ASSERT_TRUE(another_client_copies("copied meanwhile"));
    ASSERT_EQ(restores_->running(), 1u) << "the copy must land before the restore runs";
    ASSERT_TRUE(wait_restores_done());
    EXPECT_EQ(selection_seen_by_others(), "copied meanwhile");
  }

  void expect_the_pasted_text_stays_without_earlier_text() {
    ASSERT_TRUE(another_client_copies("\x89PNG\r\n", {"--type", "image/png"}));
    auto paste = services();
    ASSERT_TRUE(dictation::paste_text(paste, "over an image"));
    ASSERT_TRUE(window_->wait_for_text("over an image")) << window_->last_text().value_or("");
    EXPECT_EQ(restores_->running(), 0u);
    EXPECT_EQ(selection_seen_by_others(), "over an image");
  }

  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
  std::optional<desktop_test::EntryWindow> window_;
};

}  // namespace kestrova::wayland_test

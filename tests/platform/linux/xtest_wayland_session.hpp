#pragma once
// XTest as the paste keys of a Wayland session, on the headless sway that scripts/test starts.
// The headless seat has no keyboard of its own: each test attaches one, without which no window
// gets the focus. The entry window is the fixture of the including suite: a native Wayland one,
// or an X11 one on Xwayland.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/protocol_keyboard.hpp"
#include "platform/linux/wayland/data_control_clipboard.hpp"
#include "platform/linux/xtest_keyboard.hpp"

namespace kestrova {
namespace xtest_test {

class XTestOnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr || std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no Wayland session with Xwayland";
    auto keymap = platform::wayland::keymap_from_names({"us", ""});
    ASSERT_TRUE(keymap) << keymap.error();
    auto keyboard = platform::wayland::VirtualKeyboard::attach(keymap->get());
    ASSERT_TRUE(keyboard) << keyboard.error();
    users_keyboard_ = std::move(*keyboard);
  }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_TRUE(desktop_test::pump_until([&] { return restores_->running() == 0; }));
    window_.reset();
  }

  void open_entry() {
    window_.emplace();
    ASSERT_TRUE(window_->wait_ready()) << "the entry window never took the focus";
  }
  dictation::PasteServices services(platform::Keyboard& keyboard) {
    return dictation::PasteServices{clipboard_, keyboard, dictation::PasteTimings{}, restores_};
  }

  platform::WaylandDataControlClipboard clipboard_;
  platform::XTestKeyboard keyboard_{platform::XTestKeyboard::Options{.wayland_session = true}};
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
  std::unique_ptr<platform::wayland::VirtualKeyboard> users_keyboard_;
  std::optional<desktop_test::EntryWindow> window_;
};

}  // namespace xtest_test
}  // namespace kestrova

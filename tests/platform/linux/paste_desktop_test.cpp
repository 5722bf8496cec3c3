// The engine's paste through the real clipboard and XTest into another program's text entry,
// under the X server the test scripts start.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "dictation/paste.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_main_thread.hpp"
#include "platform/linux/xtest_keyboard.hpp"

namespace kestrova {
namespace {

using desktop_test::another_client_copies;
using desktop_test::clipboard_seen_by_others;
using desktop_test::EntryWindow;
using desktop_test::pump_until;

struct PasteCase {
  const char* name;
  const char* layout;  // what setxkbmap sets for the test
  friend void PrintTo(const PasteCase& row, std::ostream* out) { *out << row.layout; }
};

class DesktopPaste : public ::testing::TestWithParam<PasteCase> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(desktop_test::run_program({"setxkbmap", GetParam().layout}))
        << "setxkbmap " << GetParam().layout;
    main_thread_ = std::make_unique<platform::GtkMainThread>();
    clipboard_ = std::make_unique<platform::GtkClipboard>(*main_thread_);
    ASSERT_TRUE(window_.wait_ready()) << "the entry window never took the focus";
  }
  void TearDown() override {
    // Taking the clipboard back ends any xclip still serving it.
    if (clipboard_) (void)clipboard_->write_text("");
    (void)desktop_test::run_program({"setxkbmap", "us"});
  }

  // The engine's own timings: a shorter restore delay could put the earlier text back before
  // the entry fetched ours.
  dictation::PasteServices services() {
    return dictation::PasteServices{*clipboard_, keyboard_, dictation::PasteTimings{}, restores_};
  }
  bool wait_restores_done() {
    return pump_until([&] { return restores_->running() == 0; });
  }

  std::unique_ptr<platform::GtkMainThread> main_thread_;
  std::unique_ptr<platform::GtkClipboard> clipboard_;
  platform::XTestKeyboard keyboard_;
  std::shared_ptr<dictation::RestoreThreads> restores_ =
      std::make_shared<dictation::RestoreThreads>();
  EntryWindow window_;
};

TEST_P(DesktopPaste, TextReachesTheEntryAndTheEarlierClipboardComesBack) {
  ASSERT_TRUE(another_client_copies("earlier clipboard"));
  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "Hello from Kestrova"));

  EXPECT_TRUE(window_.wait_for_text("Hello from Kestrova")) << window_.last_text().value_or("");
  ASSERT_TRUE(wait_restores_done());
  EXPECT_EQ(clipboard_seen_by_others(), "earlier clipboard");
}

TEST_P(DesktopPaste, AnotherClientsCopyIsNotOverwritten) {
  ASSERT_TRUE(another_client_copies("earlier clipboard"));
  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "dictated words"));
  ASSERT_TRUE(window_.wait_for_text("dictated words"));
  ASSERT_TRUE(another_client_copies("copied meanwhile"));
  ASSERT_EQ(restores_->running(), 1u) << "the copy must land before the restore runs";
  ASSERT_TRUE(wait_restores_done());
  EXPECT_EQ(clipboard_seen_by_others(), "copied meanwhile");
}

TEST_P(DesktopPaste, WithoutEarlierTextThePastedTextStays) {
  // Another program offers an image and no text.
  ASSERT_TRUE(desktop_test::run_program(
      {"xclip", "-i", "-selection", "clipboard", "-t", "image/png"}, "\x89PNG"));
  auto read = clipboard_->read_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the clipboard holds no text");

  auto paste = services();
  ASSERT_TRUE(dictation::paste_text(paste, "over an image"));
  ASSERT_TRUE(window_.wait_for_text("over an image"));
  EXPECT_EQ(restores_->running(), 0u);
  // The pasted text stays offered to other programs after the paste.
  EXPECT_EQ(clipboard_seen_by_others(), "over an image");
}

INSTANTIATE_TEST_SUITE_P(Layouts, DesktopPaste,
                         ::testing::Values(PasteCase{"us", "us"}, PasteCase{"dvorak", "dvorak"},
                                           PasteCase{"azerty", "fr"},
                                           // No "v" in the active group: the key of the next one.
                                           PasteCase{"cyrillic", "ru,us"}),
                         [](const ::testing::TestParamInfo<PasteCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace kestrova

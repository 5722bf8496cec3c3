// The caret query over the session's accessibility bus, asked about a native Wayland text entry of
// another program, on the headless sway or mutter that scripts/test starts: the joining-space
// decision must come out as on X11. The headless seat has no keyboard of its own and a new window
// gets the focus only once it has one: on sway a virtual keyboard is attached, on mutter the
// remote-desktop session puts its keyboard there.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "dictation/paste.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/caret_rows.hpp"
#include "platform/linux/desktop_session.hpp"
#include "platform/linux/protocol_keyboard.hpp"
#include "platform/linux/wayland/mutter_remote_desktop.hpp"

// libatspi leaves the pending D-Bus call of a request that timed out behind; whole stacks are
// needed to see that it is libatspi's.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libatspi.so\n";
}

// One source for both sessions' suites; their tests need names of their own for CTest.
#ifndef KESTROVA_CARET_SUITE
#define KESTROVA_CARET_SUITE WaylandCaret
#endif

namespace kestrova::platform {
namespace {

using desktop_test::EntryWindow;

class KESTROVA_CARET_SUITE : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland session";
    ASSERT_NO_FATAL_FAILURE(put_keyboard_on_seat());
  }

  // The seat's keyboard, standing in for the user's: without one no window takes the focus.
  void put_keyboard_on_seat() {
    const char* session = std::getenv("KESTROVA_WAYLAND_SESSION");
    if (session != nullptr && std::string(session) == "mutter") {
      desktop_ = std::make_shared<MutterRemoteDesktop>();
      auto started = desktop_->start();
      ASSERT_TRUE(started) << started.error();
      return;
    }
    auto keymap = wayland::keymap_from_names({"us", ""});
    ASSERT_TRUE(keymap) << keymap.error();
    auto keyboard = wayland::VirtualKeyboard::attach(keymap->get());
    ASSERT_TRUE(keyboard) << keyboard.error();
    users_keyboard_ = std::move(*keyboard);
  }
  void open_entry() {
    window_.emplace();
    ASSERT_TRUE(window_->wait_ready()) << "the entry window never took the focus";
  }
  void connect() { accessibility_ = std::make_unique<AtspiAccessibility>(); }

  // The entry's text and caret are set, and the query sees the caret where it was put: the
  // accessibility bus delivers the change a little after the window made it.
  bool entry_holds(const std::string& text, int caret) {
    return window_->set_text(text, caret) &&
           caret_test::query_sees_caret_at(*accessibility_, caret);
  }
  // What the query answers now, for a failed assertion's message.
  std::string what_the_query_sees() {
    auto focused = accessibility_->focused_element();
    if (!focused) return "no focused object: " + focused.error();
    auto range = (*focused)->selected_text_range();
    if (!range) return "no caret: " + range.error();
    if (!*range) return "the focused object has no text";
    return "caret at " + std::to_string((*range)->location);
  }

  std::shared_ptr<MutterRemoteDesktop> desktop_;
  std::unique_ptr<wayland::VirtualKeyboard> users_keyboard_;
  std::optional<EntryWindow> window_;
  std::unique_ptr<AtspiAccessibility> accessibility_;
};

// The entry is found in the active window of the desktop's applications: it had the focus before
// the query connected, so no focus event named it.
TEST_F(KESTROVA_CARET_SUITE, JoiningSpaceFromTheCharacterBeforeTheCaret) {
  ASSERT_NO_FATAL_FAILURE(open_entry());
  connect();
  for (const auto& row : caret_test::caret_rows()) {
    ASSERT_TRUE(entry_holds(row.text, row.caret)) << row.name << ": " << what_the_query_sees();
    EXPECT_EQ(dictation::joining_space_needed(*accessibility_, "world"), row.joining_space)
        << row.name;
  }
}

TEST_F(KESTROVA_CARET_SUITE, ASelectionCountsFromItsStartNotFromTheCaret) {
  ASSERT_NO_FATAL_FAILURE(open_entry());
  connect();
  for (const auto& row : caret_test::selection_rows()) {
    ASSERT_TRUE(window_->set_text(row.text, 0)) << row.name;
    ASSERT_TRUE(window_->select(row.start, row.end)) << row.name;
    ASSERT_TRUE(caret_test::query_sees_selection(*accessibility_, row.start, row.end))
        << row.name << ": " << what_the_query_sees();
    EXPECT_EQ(dictation::joining_space_needed(*accessibility_, "world"), row.joining_space)
        << row.name;
  }
}

TEST_F(KESTROVA_CARET_SUITE, ReadsTheCharactersOfARange) {
  ASSERT_NO_FATAL_FAILURE(open_entry());
  connect();
  ASSERT_TRUE(entry_holds("na\u00efve text", 5)) << what_the_query_sees();
  auto focused = accessibility_->focused_element();
  ASSERT_TRUE(focused) << focused.error();
  auto range = (*focused)->selected_text_range();
  ASSERT_TRUE(range && *range);
  EXPECT_EQ(**range, (TextRange{5, 0}));
  auto previous = (*focused)->string_for_range(TextRange{1, 3});
  ASSERT_TRUE(previous && *previous);
  EXPECT_EQ(**previous, "a\u00efv");
}

// Connected before the entry opens: the entry comes onto the bus while the query follows focus
// changes.
TEST_F(KESTROVA_CARET_SUITE, AnEntryFocusedLaterIsFound) {
  connect();
  ASSERT_NO_FATAL_FAILURE(open_entry());
  ASSERT_TRUE(entry_holds("Hello", 5)) << what_the_query_sees();
  EXPECT_TRUE(dictation::joining_space_needed(*accessibility_, "world"));
  ASSERT_TRUE(entry_holds("Hello ", 6)) << what_the_query_sees();
  EXPECT_FALSE(dictation::joining_space_needed(*accessibility_, "world"));
}

TEST_F(KESTROVA_CARET_SUITE, AHungApplicationReadsAsNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(open_entry());
  connect();
  ASSERT_TRUE(entry_holds("Hello", 5)) << what_the_query_sees();
  ASSERT_EQ(kill(window_->pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const bool joining = dictation::joining_space_needed(*accessibility_, "world");
  const auto waited = std::chrono::steady_clock::now() - started;
  kill(window_->pid(), SIGCONT);
  EXPECT_FALSE(joining);
  // D-Bus's own default is 25 s; far below it shows the query's limit is in force.
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(entry_holds("Hello", 5)) << what_the_query_sees();
  EXPECT_TRUE(dictation::joining_space_needed(*accessibility_, "world"));
}

}  // namespace
}  // namespace kestrova::platform

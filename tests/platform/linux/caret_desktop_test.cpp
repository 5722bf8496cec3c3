// The caret query over the real accessibility bus, asked about another program's text entry, and
// the joining-space decision the engine takes from it.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "dictation/paste.hpp"
#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/caret_rows.hpp"
#include "platform/linux/desktop_session.hpp"

// libatspi leaves the pending D-Bus call of a request that timed out behind; whole stacks are
// needed to see that it is libatspi's.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libatspi.so\n";
}

namespace kestrova::platform {
namespace {

using desktop_test::EntryWindow;

class DesktopCaret : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(window_.wait_ready()) << "the entry window never took the focus";
    accessibility_ = std::make_unique<AtspiAccessibility>();
  }

  // The entry's text and caret are set, and the query sees the caret where it was put: the
  // accessibility bus delivers the change a little after the window made it.
  bool entry_holds(const std::string& text, int caret) {
    return window_.set_text(text, caret) && caret_test::query_sees_caret_at(*accessibility_, caret);
  }

  EntryWindow window_;
  std::unique_ptr<AtspiAccessibility> accessibility_;
};

TEST_F(DesktopCaret, JoiningSpaceFromTheCharacterBeforeTheCaret) {
  for (const auto& row : caret_test::caret_rows()) {
    ASSERT_TRUE(entry_holds(row.text, row.caret)) << row.name;
    EXPECT_EQ(dictation::joining_space_needed(*accessibility_, "world"), row.joining_space)
        << row.name;
  }
}

TEST_F(DesktopCaret, ASelectionCountsFromItsStartNotFromTheCaret) {
  for (const auto& row : caret_test::selection_rows()) {
    ASSERT_TRUE(window_.set_text(row.text, 0)) << row.name;
    ASSERT_TRUE(window_.select(row.start, row.end)) << row.name;
    ASSERT_TRUE(caret_test::query_sees_selection(*accessibility_, row.start, row.end)) << row.name;
    EXPECT_EQ(dictation::joining_space_needed(*accessibility_, "world"), row.joining_space)
        << row.name;
  }
}

TEST_F(DesktopCaret, ReadsTheCharactersOfARange) {
  ASSERT_TRUE(entry_holds("na\u00efve text", 5));
  auto focused = accessibility_->focused_element();
  ASSERT_TRUE(focused) << focused.error();
  auto range = (*focused)->selected_text_range();
  ASSERT_TRUE(range && *range);
  EXPECT_EQ(**range, (TextRange{5, 0}));
  auto previous = (*focused)->string_for_range(TextRange{1, 3});
  ASSERT_TRUE(previous && *previous);
  EXPECT_EQ(**previous, "a\u00efv");
}

TEST_F(DesktopCaret, AHungApplicationReadsAsNoAnswer) {
  ASSERT_TRUE(entry_holds("Hello", 5));
  ASSERT_EQ(kill(window_.pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const bool joining = dictation::joining_space_needed(*accessibility_, "world");
  const auto waited = std::chrono::steady_clock::now() - started;
  kill(window_.pid(), SIGCONT);
  EXPECT_FALSE(joining);
  // D-Bus's own default is 25 s; far below it shows the query's limit is in force.
  EXPECT_LT(waited, std::chrono::seconds(5));
  // Resumed, the application answers again (and its late replies are taken off the bus).
  EXPECT_TRUE(entry_holds("Hello", 5));
  EXPECT_TRUE(dictation::joining_space_needed(*accessibility_, "world"));
}

}  // namespace
}  // namespace kestrova::platform

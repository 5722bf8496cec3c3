#include "dictation/paste.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_accessibility.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "restore_gate.hpp"
#include "support/wait.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using platform::PasteKey;
using platform::fake::FakeAccessibility;
using platform::fake::FakeClipboard;
using platform::fake::FakeKeyboard;

// Remembers when the clipboard was last written, so the pause before the chord can be measured.
class TimedClipboard final : public platform::Clipboard {
 public:
  explicit TimedClipboard(FakeClipboard& inner) : inner_(inner) {}
  Status open() override { return inner_.open(); }
  Result<std::string> read_text() override { return inner_.read_text(); }
  Status write_text(std::string_view text) override {
    auto result = inner_.write_text(text);
    std::lock_guard guard(mutex_);
    last_write_ = std::chrono::steady_clock::now();
    return result;
  }
  std::chrono::steady_clock::time_point last_write() const {
    std::lock_guard guard(mutex_);
    return last_write_;
  }

 private:
  FakeClipboard& inner_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point last_write_{};
};

// Restores are held until a test lets them through.
class PasteTest : public ::testing::Test {
 protected:
  ~PasteTest() override { let_restores_run(); }

  Status paste(std::string_view text) { return paste_text(services_, text); }
  // Lets the restores through and waits until they have ended.
  void let_restores_run() {
    gate_.admit_all();
    EXPECT_TRUE(restores_->wait_idle(test_support::wait_limit));
  }

  FakeClipboard clipboard_;
  TimedClipboard timed_{clipboard_};
  testing::RestoreGate gate_{timed_};
  FakeKeyboard keyboard_;
  std::shared_ptr<RestoreThreads> restores_ = std::make_shared<RestoreThreads>();
  PasteServices services_{gate_, keyboard_, PasteTimings{20ms, 150ms}, restores_};
};

const std::vector<std::string> full_chord = {"modifier down", "v down", "v up", "modifier up"};

TEST_F(PasteTest, WritesTheTextThenPressesTheChordAfterThePause) {
  clipboard_.put_text("previous");
  ASSERT_TRUE(paste("hello world"));
  EXPECT_EQ(clipboard_.writes(), std::vector<std::string>{"hello world"});
  EXPECT_EQ(keyboard_.event_names(), full_chord);
  ASSERT_FALSE(keyboard_.events().empty());
  EXPECT_GE(keyboard_.events().front().at - timed_.last_write(), 20ms);
  EXPECT_EQ(keyboard_.sessions_alive(), 0u) << "the keyboard object is released";
}

TEST_F(PasteTest, EmptyTextIsWrittenAndPastedAllTheSame) {
  ASSERT_TRUE(paste(""));
  EXPECT_EQ(clipboard_.writes(), std::vector<std::string>{""});
  EXPECT_EQ(keyboard_.event_names(), full_chord);
}

struct FailureCase {
  const char* name;
  std::function<void(FakeClipboard&, FakeKeyboard&)> arrange;
  std::string sentence;
  std::vector<std::string> keys;
  bool text_written;
  bool restore_arranged;  // the restore thread writes "saved" back
};

TEST_F(PasteTest, EarliestFailureWinsAndTheModifierIsAlwaysReleased) {
  const std::vector<FailureCase> cases = {
      {"clipboard cannot be opened",
       [](FakeClipboard& c, FakeKeyboard&) { c.fail_open("no display"); },
       "Could not open clipboard: no display",
       {},
       false,
       false},
      {"text cannot be written",
       [](FakeClipboard& c, FakeKeyboard&) { c.fail_write("owner lost"); },
       "Could not copy text to clipboard: owner lost",
       {},
       false,
       false},
      {"keyboard object cannot be made",
       [](FakeClipboard&, FakeKeyboard& k) { k.fail_create("no XTest"); },
       "Could not initialize keyboard control: no XTest",
       {},
       true,
       true},
      {"modifier press fails",
       [](FakeClipboard&, FakeKeyboard& k) { k.fail_press(PasteKey::modifier, "refused"); },
       "Could not press Command: refused",
       {},
       true,
       true},
      {"v press fails",
       [](FakeClipboard&, FakeKeyboard& k) { k.fail_press(PasteKey::v, "no keycode"); },
       "Could not press v: no keycode",
       {"modifier down", "modifier up"},
       true,
       true},
      {"v release fails",
       [](FakeClipboard&, FakeKeyboard& k) { k.fail_release(PasteKey::v, "stuck"); },
       "Could not release v: stuck",
       {"modifier down", "v down", "modifier up"},
       true,
       true},
      {"modifier release fails alone",
       [](FakeClipboard&, FakeKeyboard& k) { k.fail_release(PasteKey::modifier, "stuck"); },
       "Could not release Command: stuck",
       {"modifier down", "v down", "v up"},
       true,
       true},
      {"v press and modifier release fail: the earlier stays",
       [](FakeClipboard&, FakeKeyboard& k) {
         k.fail_press(PasteKey::v, "no keycode");
         k.fail_release(PasteKey::modifier, "stuck");
       },
       "Could not press v: no keycode",
       {"modifier down"},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboard clipboard;
    testing::RestoreGate gate(clipboard);
    FakeKeyboard keyboard;
    auto restores = std::make_shared<RestoreThreads>();
    PasteServices services{gate, keyboard, PasteTimings{0ms, 30ms}, restores};
    clipboard.put_text("saved");
    c.arrange(clipboard, keyboard);
    auto result = paste_text(services, "dictated");
    // The restore is held here, so these are the paste's own writes.
    EXPECT_EQ(clipboard.writes().size(), c.text_written ? 1u : 0u);
    EXPECT_EQ(restores->running(), c.restore_arranged ? 1u : 0u);
    gate.admit_all();
    ASSERT_TRUE(restores->wait_idle(test_support::wait_limit));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_EQ(keyboard.event_names(), c.keys);
    EXPECT_EQ(keyboard.sessions_alive(), 0u);
    // Either the text never replaced "saved", or the arranged restore put it back.
    EXPECT_EQ(clipboard.peek(), "saved");
    EXPECT_EQ(clipboard.writes().size(), c.restore_arranged ? 2u : 0u);
  }
}

TEST_F(PasteTest, RestoresThePreviousTextWhenTheClipboardStillHoldsThePaste) {
  clipboard_.put_text("previous");
  ASSERT_TRUE(paste("dictated"));
  EXPECT_EQ(clipboard_.peek(), "dictated");
  EXPECT_EQ(restores_->running(), 1u);
  let_restores_run();
  EXPECT_EQ(clipboard_.peek(), "previous");
  EXPECT_EQ(clipboard_.writes(), (std::vector<std::string>{"dictated", "previous"}));
}

TEST_F(PasteTest, LeavesTheClipboardAloneWhenSomebodyCopiedMeanwhile) {
  clipboard_.put_text("previous");
  ASSERT_TRUE(paste("dictated"));
  clipboard_.put_text("copied by the user");
  let_restores_run();
  EXPECT_EQ(clipboard_.peek(), "copied by the user");
  EXPECT_EQ(clipboard_.writes(), std::vector<std::string>{"dictated"});
}

TEST_F(PasteTest, NoTextOnTheClipboardMeansNoRestoreThread) {
  clipboard_.put_non_text();
  ASSERT_TRUE(paste("dictated"));
  EXPECT_EQ(restores_->running(), 0u) << "a restore thread is counted before paste_text returns";
  EXPECT_EQ(clipboard_.peek(), "dictated");
  EXPECT_EQ(clipboard_.writes(), std::vector<std::string>{"dictated"});
}

TEST_F(PasteTest, UnreadableClipboardCountsAsNoText) {
  clipboard_.put_text("previous");
  clipboard_.fail_read("unreadable content");
  ASSERT_TRUE(paste("dictated"));
  EXPECT_EQ(restores_->running(), 0u);
  EXPECT_EQ(keyboard_.event_names(), full_chord);
}

TEST_F(PasteTest, RestoreEndsQuietlyWhenTheClipboardCannotBeReadLater) {
  clipboard_.put_text("previous");
  ASSERT_TRUE(paste("dictated"));
  clipboard_.fail_read("gone");
  let_restores_run();
  EXPECT_EQ(clipboard_.peek(), "dictated");
}

struct JoiningCase {
  const char* name;
  std::string field;
  std::int64_t caret;
  std::string text;
  bool expected;
};

TEST(JoiningSpace, AnswersFromTheCharacterLeftOfTheCaret) {
  const std::vector<JoiningCase> cases = {
      {"after a letter", "Hello", 5, "world", true},
      {"after a digit", "Room 12", 7, "beds", true},
      {"after a comma", "Hello,", 6, "world", true},
      {"after each closing mark", "a!)", 3, "b", true},
      {"after a full stop", "End.", 4, "Next", true},
      {"after a colon", "Plan:", 5, "rest", true},
      {"after a semicolon", "x;", 2, "y", true},
      {"after a question mark", "Why?", 4, "Because", true},
      {"after a closing bracket", "[a]", 3, "b", true},
      {"after a closing brace", "{a}", 3, "b", true},
      {"after a non-ASCII letter", "caf\u00e9", 4, "noir", true},
      {"text starting with a digit", "Dose", 4, "5 mg", true},
      {"text starting with a non-ASCII letter", "word", 4, "\u00e9t\u00e9", true},
      {"after a blank", "Hello ", 6, "world", false},
      {"after a line break", "Hello\n", 6, "world", false},
      {"after an opening bracket", "(", 1, "aside", false},
      {"after a quotation mark", "\"", 1, "quote", false},
      {"after a hyphen", "well-", 5, "known", false},
      {"caret at the start", "Hello", 0, "world", false},
      {"text starting with a comma", "Hello", 5, ", world", false},
      {"text starting with a quotation mark", "Hello", 5, "\"world\"", false},
      {"text starting with a blank", "Hello", 5, " world", false},
      {"empty text", "Hello", 5, "", false},
      {"caret in the middle after a letter", "Hello there", 5, "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccessibility accessibility;
    accessibility.set_field(c.field, c.caret);
    EXPECT_EQ(joining_space_needed(accessibility, c.text), c.expected);
  }
}

TEST(JoiningSpace, AsksForTheOneCharacterBeforeTheCaret) {
  FakeAccessibility accessibility;
  accessibility.set_field("abc", 3);
  EXPECT_TRUE(joining_space_needed(accessibility, "d"));
  EXPECT_EQ(accessibility.string_queries(), (std::vector<platform::TextRange>{{2, 1}}));
}

TEST(JoiningSpace, NoQueryAtTheStartOfTheFieldOrForATextThatCannotJoin) {
  FakeAccessibility accessibility;
  accessibility.set_field("abc", 0);
  EXPECT_FALSE(joining_space_needed(accessibility, "d"));
  EXPECT_TRUE(accessibility.string_queries().empty());
  accessibility.set_field("abc", 3);
  EXPECT_FALSE(joining_space_needed(accessibility, ", d"));
  EXPECT_EQ(accessibility.focus_queries(), 1u) << "a text that cannot join asks nothing";
}

TEST(JoiningSpace, EveryFailedQueryReadsAsFalse) {
  using Answer = FakeAccessibility::Answer;
  struct Case {
    const char* name;
    Answer focus, range, string;
  };
  const std::vector<Case> cases = {
      {"no permission", Answer::Error, Answer::Value, Answer::Value},
      {"no focused element", Answer::Nothing, Answer::Value, Answer::Value},
      {"range query fails", Answer::Value, Answer::Error, Answer::Value},
      {"no range", Answer::Value, Answer::Nothing, Answer::Value},
      {"string query fails", Answer::Value, Answer::Value, Answer::Error},
      {"no string", Answer::Value, Answer::Value, Answer::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccessibility accessibility;
    accessibility.set_field("Hello", 5);
    accessibility.set_focus_answer(c.focus);
    accessibility.set_range_answer(c.range);
    accessibility.set_string_answer(c.string);
    EXPECT_FALSE(joining_space_needed(accessibility, "world"));
  }
}

}  // namespace
}  // namespace kestrova::dictation

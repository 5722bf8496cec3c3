#include "text_rules/structure_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "store/settings.hpp"

namespace kestrova::text_rules {
namespace {

TEST(ConvertStructureCommands, ProfessionalModeTable) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"paragraph after a comma", "Dear colleague, new paragraph thank you",
       "Dear colleague\n\nthank you"},
      {"capitalised command between full stops", "first point. New Line. second point",
       "first point.\nsecond point"},
      {"guard word before the command", "the word new line", "the word new line"},
      {"literal before a one-word command", "say literal newline", "say literal newline"},
      {"letter before the command", "renewline", "renewline"},
      {"letter after the command", "new liner", "new liner"},
      {"capitalised words", "New Paragraph", "\n\n"},
      {"capitals", "NEW LINE", "\n"},
      {"two spaces inside the phrase", "new  line", "new  line"},
      {"one-word command", "a newline b", "a\nb"},
      {"plural is no command", "newlines", "newlines"},
      {"comma and space removed before the break", "items, new line more", "items\nmore"},
      {"literal before a paragraph", "literal new paragraph", "literal new paragraph"},
      {"the words before a command", "the words new line", "the words new line"},
      {"guard word with a colon between", "The Word: next line", "The Word: next line"},
      {"guard with a run of commas and colons", "literal,: new line", "literal,: new line"},
      {"guard word needs no boundary in front", "bathe word new line", "bathe word new line"},
      {"command at the very start", "new line hello", "\nhello"},
      {"paragraph at the very start", "new paragraph hello", "\n\nhello"},
      {"punctuation after a command is dropped", "a new line, b", "a\nb"},
      {"next paragraph and next line", "a next paragraph b next line c", "a\n\nb\nc"},
      {"command at the very end", "thanks new paragraph", "thanks\n\n"},
      {"only one comma removed", "done,, new line next", "done,\nnext"},
      {"spaces before the comma stay", "done , new line x", "done \nx"},
      {"only ASCII spaces removed before", "a\t new line b", "a\t\nb"},
      {"line feeds after the command skipped", "a new line\n\n b", "a\nb"},
      {"marks then white space skipped", "a new line?! \u00A0b", "a\nb"},
      {"non-ASCII capital is not lowered", "new L\u0130NE", "new L\u0130NE"},
      {"non-ASCII letter before is alphanumeric", "énew line", "énew line"},
      {"digit after is alphanumeric", "new line2", "new line2"},
      {"full stop is not a break command", "a full stop b", "a full stop b"},
      {"invalid byte next to a command", "\xFF new line \xFE", "\xFF\n\xFE"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_structure_commands_in_mode(c.text, "professional"), c.expected) << c.name;
  }
}

TEST(ConvertStructureCommands, OtherModesCopyTheText) {
  const std::string text = "Dear colleague, new paragraph thank you new line";
  for (const char* mode : {"exact", "polished", "", "Professional", "professional "}) {
    EXPECT_EQ(convert_structure_commands_in_mode(text, mode), text) << mode;
  }
}

TEST(StripTrailingStructureCommands, ProfessionalModeTable) {
  const struct {
    const char* name;
    std::string text;
    std::string remaining;
    std::string suffix;
  } cases[] = {
      {"punctuation after the command goes, before it stays", "Hello, new line.", "Hello,", "\n"},
      {"two commands in spoken order", "Notes new paragraph new line", "Notes", "\n\n\n"},
      {"command alone", "new line", "", "\n"},
      {"the same command twice", "x new line new line", "x", "\n\n"},
      {"no white space before the command", "x.new line", "x.new line", ""},
      {"literal before the command", "literal new line", "literal new line", ""},
      {"the words before the command", "the words new line", "the words new line", ""},
      {"two spaces after the guard word", "literal  new line", "literal  new line", ""},
      {"a colon defeats the narrower guard", "the word: new line", "the word:", "\n"},
      {"nothing to strip keeps trailing spaces", "Hello there.  ", "Hello there.  ", ""},
      {"capitals and an exclamation mark", "Items NEW PARAGRAPH!", "Items", "\n\n"},
      {"letter before the command", "renewline", "renewline", ""},
      {"commas between commands", "a new line, new line?", "a", "\n\n"},
      {"trailing spaces after the command", "hello next line  ", "hello", "\n"},
      {"only white space before the command", "   new line", "", "\n"},
      {"line feed before the command", "x\nnewline", "x", "\n"},
      {"command inside the text stays", "a new line b", "a new line b", ""},
      {"marks only", " .!? ", " .!? ", ""},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto [remaining, suffix] =
        strip_trailing_structure_commands_in_mode(c.text, "professional");
    EXPECT_EQ(remaining, c.remaining) << c.name;
    EXPECT_EQ(suffix, c.suffix) << c.name;
  }
}

TEST(StripTrailingStructureCommands, OtherModesKeepTheText) {
  for (const char* mode : {"exact", "polished", "PROFESSIONAL"}) {
    const auto [remaining, suffix] =
        strip_trailing_structure_commands_in_mode("Hello, new line.", mode);
    EXPECT_EQ(remaining, "Hello, new line.") << mode;
    EXPECT_EQ(suffix, "") << mode;
  }
}

TEST(ConvertSpokenFullStops, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"mid-sentence", "the dose was given full stop next review",
       "the dose was given. next review"},
      {"commas around the phrase", "done, full stop, thanks", "done. thanks"},
      {"no doubled full stop", "end. full stop", "end."},
      {"plural is no phrase", "full stops", "full stops"},
      {"literal before the phrase", "literal full stop", "literal full stop"},
      {"the word before the phrase", "the word full stop", "the word full stop"},
      {"capitalised", "Full Stop", "."},
      {"at the very end", "a full stop", "a."},
      {"line feed after the phrase gets no space", "full stop\nnext", ".\nnext"},
      {"several spaces collapse to one", "a full stop   b", "a. b"},
      {"tab and marks skipped", "a full stop\t.; b", "a. b"},
      {"no-break space is white space, not skipped", "x full stop\u00A0y", "x.\u00A0y"},
      {"two spaces inside the phrase", "a full  stop", "a full  stop"},
      {"one word is no phrase", "fullstop", "fullstop"},
      {"twice in a row", "one full stop full stop two", "one. two"},
      {"letter before the phrase", "xfull stop", "xfull stop"},
      {"guard with a colon", "literal: full stop", "literal: full stop"},
      {"next word is not capitalised", "ok full stop then", "ok. then"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_spoken_full_stops(c.text), c.expected) << c.name;
}

// The store-reading entries follow the stored cleanup mode.
TEST(StructureCommands, ReadTheModeFromTheStore) {
  platform::fake::FakeKeychain keychain;
  platform::fake::FakeClipboard clipboard;
  store::Store store(store::Store::Options{keychain, clipboard, std::nullopt});

  EXPECT_EQ(convert_structure_commands(store, "a new line b"), "a new line b");
  EXPECT_EQ(strip_trailing_structure_commands(store, "a new line"),
            (std::pair<std::string, std::string>{"a new line", ""}));

  ASSERT_TRUE(store::set_cleanup_mode(store, "professional"));
  EXPECT_EQ(convert_structure_commands(store, "a new line b"), "a\nb");
  EXPECT_EQ(strip_trailing_structure_commands(store, "a new line"),
            (std::pair<std::string, std::string>{"a", "\n"}));

  ASSERT_TRUE(store::set_cleanup_mode(store, "polished"));
  EXPECT_EQ(convert_structure_commands(store, "a new line b"), "a new line b");
}

}  // namespace
}  // namespace kestrova::text_rules

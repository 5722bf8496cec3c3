#include "text_rules/rewrite_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::text_rules {
namespace {

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Distinct words of twelve characters each with their space: "dictation00 ", "dictation01 ", ...
std::string numbered_words(std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    out += "dictation";
    out += static_cast<char>('0' + i / 10);
    out += static_cast<char>('0' + i % 10);
    out += ' ';
  }
  return out;
}

const std::string ratio_refusal_030 =
    "Formatting returned 0.30\u00D7 the dictation \u2014 treating it as a refusal.";

TEST(SaneFormatting, Table) {
  const std::string eighty = repeat("abcd efgh ", 8);  // 80 characters, 16 words
  const std::string seventy_nine = eighty.substr(0, 79);
  const std::string hundred = repeat("abcd efgh ", 10);    // 100 characters, 20 words
  const std::string twenty_words = numbered_words(0, 20);  // 240 characters
  const struct {
    const char* name;
    std::string input;
    std::string formatted;
    bool template_active;
    std::string mode;
    bool accepted;
    std::string refusal;
  } cases[] = {
      {"template sent with the text", hundred, "", true, "exact", true, ""},
      {"79 characters are never tested", seventy_nine, "", false, "exact", true, ""},
      {"80 characters are tested", eighty, "", false, "exact", false,
       "Formatting returned 0.00\u00D7 the dictation \u2014 treating it as a refusal."},
      {"exactly half the length", eighty, repeat("x", 40), false, "professional", true, ""},
      {"exactly twice the length", eighty, repeat("x", 160), false, "professional", true, ""},
      {"ratio 0.3", hundred, repeat("x", 30), false, "professional", false, ratio_refusal_030},
      {"ratio 2.47", hundred, repeat("x", 247), false, "professional", false,
       "Formatting returned 2.47\u00D7 the dictation \u2014 treating it as a refusal."},
      {"just above twice", eighty, repeat("x", 161), false, "professional", false,
       "Formatting returned 2.01\u00D7 the dictation \u2014 treating it as a refusal."},
      {"ratio test in every mode", hundred, repeat("x", 30), false, "exact", false,
       ratio_refusal_030},
      {"professional mode checks only the length", hundred, repeat("y", 100), false, "professional",
       true, ""},
      {"exact mode misses the words", hundred, repeat("y", 100), false, "exact", false,
       "Formatting dropped 100% of the words \u2014 treating it as a refusal."},
      {"polished mode misses the words", hundred, repeat("y", 100), false, "polished", false,
       "Formatting dropped 100% of the words \u2014 treating it as a refusal."},
      {"mode compared exactly", hundred, repeat("y", 100), false, "Professional", false,
       "Formatting dropped 100% of the words \u2014 treating it as a refusal."},
      {"the same words rewritten", twenty_words, "Dictation00, " + numbered_words(1, 20), false,
       "exact", true, ""},
      {"a share of exactly 0.2 is accepted", twenty_words, numbered_words(4, 20), false, "exact",
       true, ""},
      {"35 percent missing", twenty_words, numbered_words(7, 20), false, "exact", false,
       "Formatting dropped 35% of the words \u2014 treating it as a refusal."},
      {"fillers and punctuation only", repeat("um, uh... er! ah? ", 5), repeat("-", 90), false,
       "exact", true, ""},
      {"a repeated word must appear as often", "no no no " + numbered_words(0, 7),
       "no " + numbered_words(1, 7), false, "polished", false,
       "Formatting dropped 30% of the words \u2014 treating it as a refusal."},
      {"repeated word kept as often", "no no no " + numbered_words(0, 7),
       "No, no, no. " + numbered_words(0, 7), false, "polished", true, ""},
      {"characters, not bytes, are counted", repeat("é", 80), repeat("e", 70), false,
       "professional", true, ""},
      {"40 two-byte characters are short", repeat("é", 40), "", false, "exact", true, ""},
  };
  for (const auto& c : cases) {
    const auto result = sane_formatting(c.input, c.formatted, c.template_active, c.mode);
    if (c.accepted) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, c.formatted) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.refusal) << c.name;
    }
  }
}

TEST(ComparableWords, Table) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"punctuation and case dropped, digits kept",
       "Um, the PATIENT's BP was 120/80.",
       {"the", "patients", "bp", "was", "12080"}},
      {"only marks", "— ... !!", {}},
      {"fillers in any case", "hmm HMM Hmm. Erm, umm", {}},
      {"a filler inside a word is a word", "er-um", {"erum"}},
      {"full lower case", "ΟΔΟΣ Straße", {"οδος", "straße"}},
      {"Unicode white space splits", "a\u00A0b\u2003c", {"a", "b", "c"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(comparable_words(c.text), c.words) << c.name;
}

TEST(TidyHeadingColons, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"doubled colon", "Plan::", "Plan:"},
      {"three colons stay", "Note:::", "Note:::"},
      {"one colon stays", "Plan:", "Plan:"},
      {"trailing white space kept after the colon", "Plan::  ", "Plan:  "},
      {"tab and carriage return kept", "Plan:: \t\r", "Plan: \t\r"},
      {"every line", "Plan::\nHistory::\ntext", "Plan:\nHistory:\ntext"},
      {"two colons alone", "::", ":"},
      {"colons inside the line", "a::b", "a::b"},
      {"space between the colons", "Plan: :", "Plan: :"},
      {"empty lines kept", "\nPlan::\n\n", "\nPlan:\n\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_heading_colons(c.text), c.expected) << c.name;
}

TEST(MatchHeadingSpacing, Table) {
  const struct {
    const char* name;
    std::string reference;
    std::string formatted;
    std::string expected;
  } cases[] = {
      {"spoken heading with a blank line below", "heading plan\n\ncontinue antibiotics",
       "Plan:\n\n\n\nContinue antibiotics.", "Plan:\n\nContinue antibiotics."},
      {"blank line added below", "heading plan\n\ncontinue", "Plan:\nContinue",
       "Plan:\n\nContinue"},
      {"answer heading not in the reference keeps its spacing", "Plan:\n\nx", "History:\n\n\n\ny",
       "History:\n\n\n\ny"},
      {"written heading with blank lines above", "Intro text\n\n\nPlan:\ncontinue",
       "Intro text\nPlan:\n\n\ncontinue", "Intro text\n\n\nPlan:\ncontinue"},
      {"heading opening the answer loses leading blank lines", "Plan:\n\ntext", "\n\nPlan:\ntext",
       "Plan:\n\ntext"},
      {"only blank lines after the heading stay", "Plan:\n\ntext", "Intro\nPlan:\n\n",
       "Intro\nPlan:\n\n"},
      {"no headings in the reference", "no headings here", "Plan:\n\n\nx", "Plan:\n\n\nx"},
      {"written heading without text after it does not count", "text\n\nPlan:\n\n",
       "a\nPlan:\n\n\nb", "a\nPlan:\n\n\nb"},
      {"written heading replaces the spoken one", "heading plan\n\n\n\nx\n\nPlan:\ny",
       "a\nPlan:\n\n\nb", "a\n\nPlan:\nb"},
      {"spoken heading ended by the end word", "heading plan colon\n\ncontinue", "Plan:\ncontinue",
       "Plan:\n\ncontinue"},
      {"line feeds before a spoken heading", "Intro\n\n\nheading plan\nx", "Intro\nPlan:\n\n\nx",
       "Intro\n\n\nPlan:\nx"},
      {"end word inside a word ends the spoken heading", "heading semicolon use\n\nx",
       "Semi:\n\n\nx\nSemicolon Use:\n\n\ny", "Semi:\nx\nSemicolon Use:\n\n\ny"},
      {"letter before the trigger", "subheading plan\n\nx", "Plan:\nx", "Plan:\nx"},
      {"title is no trigger here", "title plan\n\nx", "Plan:\nx", "Plan:\nx"},
      {"full stop after the trigger is not allowed", "heading. plan\n\nx", "Plan:\nx", "Plan:\nx"},
      {"heading lines compare without case, kept untrimmed", "Plan:\n\ntext", "  PLAN:  \n\n\ntext",
       "  PLAN:  \n\ntext"},
      {"two headings", "Plan:\n\nx\n\nHistory:\ny", "Plan:\nx\nHistory:\n\ny",
       "Plan:\n\nx\n\nHistory:\ny"},
      {"nine words are not a spoken heading",
       "heading one two three four five six seven eight nine\n\nx",
       "One Two Three Four Five Six Seven Eight Nine:\nx",
       "One Two Three Four Five Six Seven Eight Nine:\nx"},
      {"heading at the end of the reference", "text\nheading plan", "Plan:\n\n\nx", "Plan:\nx"},
      {"full stops and colons after the end word", "heading plan colon.\n:\n\nx", "Plan:\nx",
       "Plan:\n\n\nx"},
      {"empty answer", "Plan:\n\ntext", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_heading_spacing(c.reference, c.formatted), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::text_rules

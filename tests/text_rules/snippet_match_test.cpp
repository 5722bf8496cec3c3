#include "text_rules/snippet_match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::text_rules {
namespace {

TEST(NormalizeTranscriptForSnippet, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"capital and full stop", "Sign off.", "sign off"},
      {"spaces and mixed marks", "  sign off?!  ", "sign off"},
      {"inner punctuation stays", "sign-off, please.", "sign-off, please"},
      {"a space stops the mark removal", "Hello ... ,!", "hello ..."},
      {"full lower case with final sigma", "ΟΔΟΣ.", "οδος"},
      {"marks only", " ?!., ", ""},
      {"white space at the ends is Unicode", "\u00A0Sign Off\u3000", "sign off"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_transcript_for_snippet(c.text), c.expected) << c.name;
  }
}

TEST(Soundex, Table) {
  const struct {
    const char* word;
    const char* code;
  } cases[] = {
      {"rabbit", "R130"}, {"robbed", "R130"},  {"labour", "L160"},  {"labor", "L160"},
      {"ashcan", "A250"}, {"pfennig", "P520"}, {"law", "L000"},     {"don't", "D530"},
      {"their", "T600"},  {"there", "T600"},   {"of", "O100"},      {"off", "O100"},
      {"ROBERT", "R163"}, {"Tymczak", "T522"}, {"Pfister", "P236"}, {"Honeyman", "H555"},
      {"Ünter", "N360"},  {"x-ray", "X600"},   {"2024", ""},        {"", ""},
      {"éa", "A000"},     {"aeiou", "A000"},
  };
  for (const auto& c : cases) EXPECT_EQ(soundex(c.word), c.code) << c.word;
}

TEST(SnippetNearMatch, Table) {
  const struct {
    const char* name;
    std::string trigger;
    std::string heard;
    bool match;
  } cases[] = {
      {"one sound-alike word", "their", "there", true},
      {"second words sound alike", "sign of", "sign off", true},
      {"different number of words", "sign off", "sign", false},
      {"word without ASCII letters never matches", "2024 report", "2024 report", false},
      {"six words are too many", "a b c d e f", "a b c d e f", false},
      {"five words are enough", "a b c d e", "a b c d e", true},
      {"different codes", "sign off", "sign up", false},
      {"runs of white space split like one", "sign  off", "sign\toff", true},
      {"no words", "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snippet_near_match(c.trigger, c.heard), c.match) << c.name;
  }
}

TEST(SnippetNearMiss, Table) {
  const struct {
    const char* name;
    std::vector<std::string> triggers;
    std::string heard;
    std::optional<std::string> expected;
  } cases[] = {
      {"first qualifying trigger, not the most similar",
       {"sign off", "sign on"},
       "sign up",
       "sign off"},
      {"no similar pair and different codes", {"y"}, "x", std::nullopt},
      {"equal first word and close enough",
       {"new patient note"},
       "new patient intake",
       "new patient note"},
      {"same text", {"sign off"}, "sign off", "sign off"},
      {"six heard words", {"a b c d e f"}, "a b c d e f", std::nullopt},
      {"six-word trigger", {"a b c d e f"}, "a b c d e", std::nullopt},
      {"words without ASCII letters are a similar pair", {"2025 plans"}, "2024 plan", "2025 plans"},
      {"other word counts are skipped",
       {"sign", "sign up please", "sign off"},
       "sign up",
       "sign off"},
      {"no similar pair", {"bad evening"}, "good morning", std::nullopt},
      {"sound-alike pair but too different", {"toe"}, "tea", std::nullopt},
      {"pair equal ignoring ASCII case", {"sign off"}, "SIGN off", "sign off"},
      {"similarity of exactly 0.45 qualifies",
       {"stop xxxxxxxxxxxxxxx"},
       "stop yyyyyyyyyyyxxxx",
       "stop xxxxxxxxxxxxxxx"},
      {"similarity of 0.40 does not",
       {"stop xxxxxxxxxxxxxxx"},
       "stop yyyyyyyyyyyyxxx",
       std::nullopt},
      {"blank triggers are skipped", {"", "  ", "sign off"}, "sign up", "sign off"},
      {"no triggers", {}, "sign up", std::nullopt},
      {"empty heard text", {"sign off"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snippet_near_miss(c.triggers, c.heard), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::text_rules

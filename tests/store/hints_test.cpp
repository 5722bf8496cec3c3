// The speech hint prompt and its byte limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/hints.hpp"

namespace kestrova::store {
namespace {

constexpr std::string_view builtin_prompt =
    "Terms that may appear: Kestrova, Groq, OpenAI, API key, pay-as-you-go, follow-up, sign-off, "
    "GitHub, heading, new line, new paragraph, full stop, colon";

std::vector<std::string> with_builtins(std::vector<std::string> extra) {
  std::vector<std::string> terms(builtin_hint_terms.begin(), builtin_hint_terms.end());
  terms.insert(terms.end(), extra.begin(), extra.end());
  return terms;
}

TEST(HintTerms, BuiltInTermsInOrder) {
  const std::vector<std::string_view> expected = {
      "Kestrova", "Groq",    "OpenAI",   "API key",       "pay-as-you-go", "follow-up", "sign-off",
      "GitHub",   "heading", "new line", "new paragraph", "full stop",     "colon"};
  EXPECT_EQ(std::vector<std::string_view>(builtin_hint_terms.begin(), builtin_hint_terms.end()),
            expected);
}

TEST(SttHintPrompt, BuiltInsAloneTake150Bytes) {
  const std::string prompt = stt_hint_prompt(builtin_hint_terms);
  EXPECT_EQ(prompt, builtin_prompt);
  EXPECT_EQ(prompt.size(), 150u);
}

TEST(SttHintPrompt, KeepsTheLongestLeadingRunThatFits) {
  const std::string a708(708, 'a');
  struct Row {
    const char* name;
    std::vector<std::string> terms;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"empty list is the prefix with its blank", {}, "Terms that may appear: "},
      {"reaching exactly 860 bytes fits", with_builtins({a708}),
       std::string(builtin_prompt) + ", " + a708},
      {"one byte more is left out", with_builtins({std::string(709, 'a')}),
       std::string(builtin_prompt)},
      {"a first term of 837 bytes fits",
       {std::string(837, 'b')},
       "Terms that may appear: " + std::string(837, 'b')},
      {"a first term of 838 bytes ends the list",
       {std::string(838, 'b'), "c"},
       "Terms that may appear: "},
      {"a long term in the middle stops the list",
       {"a", std::string(900, 'x'), "b"},
       "Terms that may appear: a"},
      {"an empty term is kept", {"a", "", "b"}, "Terms that may appear: a, , b"},
      {"terms are used as given",
       {" padded ", "\"q\"", "a, b"},
       "Terms that may appear:  padded , \"q\", a, b"},
      // 354 two-byte letters are 708 bytes and fit; 355 are 710 bytes where 355 ASCII letters fit.
      {"accented term counted in bytes, fitting", with_builtins({[] {
         std::string s;
         for (int i = 0; i < 354; ++i) s += "\xC3\xA9";
         return s;
       }()}),
       [] {
         std::string s(builtin_prompt);
         s += ", ";
         for (int i = 0; i < 354; ++i) s += "\xC3\xA9";
         return s;
       }()},
      {"accented term counted in bytes, too long", with_builtins({[] {
         std::string s;
         for (int i = 0; i < 355; ++i) s += "\xC3\xA9";
         return s;
       }()}),
       std::string(builtin_prompt)},
      {"same number of ASCII letters fits", with_builtins({std::string(355, 'e')}),
       std::string(builtin_prompt) + ", " + std::string(355, 'e')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string prompt = stt_hint_prompt(row.terms);
    EXPECT_EQ(prompt, row.expected);
    EXPECT_LE(prompt.size(), hint_prompt_limit_bytes);
  }
}

TEST(SttHintPrompt, ViewsAndStringsGiveTheSameText) {
  const std::vector<std::string> owned = {"alpha", "beta"};
  const std::vector<std::string_view> views(owned.begin(), owned.end());
  EXPECT_EQ(stt_hint_prompt(owned), stt_hint_prompt(views));
  EXPECT_EQ(stt_hint_prompt(views), "Terms that may appear: alpha, beta");
}

}  // namespace
}  // namespace kestrova::store

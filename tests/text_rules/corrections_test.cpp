#include "text_rules/corrections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::text_rules {
namespace {

TEST(ReplaceCaseInsensitive, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string from;
    std::string to;
    std::string expected;
  } cases[] = {
      {"empty from copies the text", "Some  Text", "", "x", "Some  Text"},
      {"empty to deletes every occurrence", "um yes um no", "um ", "", "yes no"},
      {"heard text in capitals", "I play CHESS", "chess", "Chess", "I play Chess"},
      {"heard text capitalised", "Chess club", "chess", "draughts", "draughts club"},
      {"heard text in lower case", "chess", "CHESS", "ChEsS", "ChEsS"},
      {"no word boundary", "concatenate", "cat", "dog", "condogenate"},
      {"matches never overlap", "aaa", "aa", "b", "ba"},
      {"replacement is not scanned again", "ab", "a", "aa", "aab"},
      {"match at the very end", "the cat", "cat", "dog", "the dog"},
      {"heard text longer than the rest", "ca", "cat", "dog", "ca"},
      {"non-ASCII letters compare by lower case", "ÉCOLE Ärzte", "école ärzte", "school", "school"},
      {"non-ASCII character that lowers to an ASCII letter", "\u212Aelvin scale", "kelvin", "K",
       "K scale"},
      {"capital sigma matches small sigma", "ΣΟΦΙΑ", "σοφια", "Sofia", "Sofia"},
      {"final sigma is its own lower case", "ς", "Σ", "x", "ς"},
      {"dotted capital I matches itself", "İzmir", "İZMIR", "Izmir", "Izmir"},
      {"dotted capital I lowers to two characters, not to i", "İstanbul", "istanbul", "X",
       "İstanbul"},
      {"two-character lowering does not match its parts", "i\u0307x", "İx", "y", "i\u0307x"},
      {"invalid byte is copied and does not stop the scan",
       "a\xFF"
       "b",
       "b", "c",
       "a\xFF"
       "c"},
      {"empty text", "", "a", "b", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_case_insensitive(c.text, c.from, c.to), c.expected) << c.name;
  }
}

TEST(MatchKey, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string key;
  } cases[] = {
      {"mixed case", "GitHub", "github"},
      {"hyphens dropped", "pay-as-you-go", "payasyougo"},
      {"digits kept", "COVID-19", "covid19"},
      {"full lower-case mapping", "İ", "i\u0307"},
      {"non-ASCII letters kept", "Straße", "straße"},
      {"other numbers kept", "½ dose", "½dose"},
      {"nothing alphanumeric", "-- . --", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_key(c.text), c.key) << c.name;
}

TEST(IsTaughtWord, Table) {
  const struct {
    const char* word;
    bool taught;
  } cases[] = {
      {"GitHub", true}, {"github", false}, {"mri2", false},  {"pay-as-you-go", true},
      {"ÉCOLE", true},  {"école", false},  {"o'neil", true}, {"two words", true},
      {"A.", true},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_taught_word(c.word), c.taught) << c.word;
}

TEST(ApplyTaughtSpellings, Table) {
  const std::vector<std::string> taught = {"GitHub", "pay-as-you-go"};
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string text;
    std::string expected;
  } cases[] = {
      {"two parts restore one word, full stop kept", taught, "we use git hub.", "we use GitHub."},
      {"punctuation runs on both sides kept", taught, "(Github), he said", "(GitHub), he said"},
      {"four parts are too many", taught, "pay as you go", "pay as you go"},
      {"two hyphenated parts", taught, "pay-as you-go", "pay-as-you-go"},
      {"key of a common word replaces every such word",
       {"A."},
       "a cat and a dog",
       "A. cat and A. dog"},
      {"untaught custom words never change the text",
       {"github", "mri2"},
       "git hub and MRI 2",
       "git hub and MRI 2"},
      {"no custom words gives an exact copy", {}, "a  b ", "a  b "},
      {"double space inside a matched window disappears", taught, "git  hub", "GitHub"},
      {"double spaces elsewhere survive", taught, "we  went  out", "we  went  out"},
      {"an empty part opens a window", taught, "we  git hub", "we GitHub"},
      {"longest window wins", {"GitHub", "GitHub Actions"}, "git hub actions", "GitHub Actions"},
      {"first custom word with a key wins", {"GitHub", "GITHUB"}, "github", "GitHub"},
      {"a tab stays inside one part", taught, "git\thub rocks", "GitHub rocks"},
      {"digits in the key", {"COVID-19"}, "covid 19 cases", "COVID-19 cases"},
      {"non-ASCII punctuation kept", taught, "¿git hub?", "¿GitHub?"},
      {"non-ASCII capital makes a word taught", {"Zürich"}, "in zürich today", "in Zürich today"},
      {"already right stays right", taught, "GitHub", "GitHub"},
      {"empty text", taught, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_taught_spellings(c.text, c.words), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::text_rules

#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::text {
namespace {

struct TrimCase {
  const char* name;
  std::string input;
  std::string trimmed;
};

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"empty", "", ""},
      {"ascii blanks", "  a b \t\n", "a b"},
      {"no-break space and ideographic space", "\u00A0word\u3000", "word"},
      {"line separator", "\u2028x\u2029", "x"},
      {"zero width space is not white space", "\u200Bx", "\u200Bx"},
      {"only white space", " \u2003 \r\n", ""},
      {"invalid byte kept", " \xFF ", "\xFF"},
      {"truncated sequence at the end", "a \xE2\x80", "a \xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.trimmed) << c.name;
    EXPECT_EQ(is_blank(c.input), c.trimmed.empty()) << c.name;
  }
}

TEST(Text, AsciiLowerKeepsBytePositions) {
  const std::string input = "ÀBC Straße ΣX";
  const std::string lowered = ascii_lower(input);
  ASSERT_EQ(lowered.size(), input.size());
  EXPECT_EQ(lowered, "Àbc straße Σx");
  EXPECT_TRUE(equals_ignore_ascii_case("PoLiShEd", "polished"));
  EXPECT_FALSE(equals_ignore_ascii_case("À", "à"));
}

TEST(Text, FullLowerUsesMultiCharacterMappingsAndFinalSigma) {
  const struct {
    const char* name;
    std::string input;
    std::string lower;
  } cases[] = {
      {"ascii", "HeLLo", "hello"},
      {"final sigma at word end", "ΟΔΟΣ", "οδος"},
      {"sigma inside a word", "ΣΑΣ ΣΑ", "σας σα"},
      {"dotted capital I expands", "İ", "i\u0307"},
      {"invalid bytes become replacement characters", "A\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(full_lower(c.input), c.lower) << c.name;
  EXPECT_EQ(upper_char(U'ß'), "SS");
  EXPECT_EQ(lower_char(U'İ'), "i\u0307");
}

TEST(Text, CharacterProperties) {
  const struct {
    char32_t ch;
    bool alphabetic, numeric, white, upper;
  } cases[] = {
      {U'a', true, false, false, false}, {U'Ä', true, false, false, true},
      {U'7', false, true, false, false}, {U'½', false, true, false, false},
      {U'Ⅻ', true, true, false, true},  {U'\u00A0', false, false, true, false},
      {U',', false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto name = static_cast<unsigned>(c.ch);
    EXPECT_EQ(is_alphabetic(c.ch), c.alphabetic) << name;
    EXPECT_EQ(is_numeric(c.ch), c.numeric) << name;
    EXPECT_EQ(is_alphanumeric(c.ch), c.alphabetic || c.numeric) << name;
    EXPECT_EQ(is_white_space(c.ch), c.white) << name;
    EXPECT_EQ(is_uppercase(c.ch), c.upper) << name;
  }
}

TEST(Text, DecodingNeverStallsOnInvalidInput) {
  const std::string input = "a\xC3\x28\xF0\x9F\x98\x80\xED\xA0\x80z\xE2";
  std::string rebuilt;
  std::size_t steps = 0;
  for (std::size_t pos = 0; pos < input.size(); ++steps) {
    const auto decoded = decode_at(input, pos);
    ASSERT_GE(decoded.length, 1u);
    append_utf8(rebuilt, decoded.ch);
    pos += decoded.length;
  }
  EXPECT_EQ(rebuilt, "a\uFFFD(\U0001F600\uFFFD\uFFFD\uFFFDz\uFFFD");
  EXPECT_FALSE(is_valid_utf8(input));
  EXPECT_TRUE(is_valid_utf8(rebuilt));
  EXPECT_EQ(char_count("añ😀"), 3u);
}

}  // namespace
}  // namespace kestrova::text

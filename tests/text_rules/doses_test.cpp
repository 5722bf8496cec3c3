#include "text_rules/doses.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::text_rules {
namespace {

TEST(ConvertSpokenDoses, Table) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"decimal dose", "two point five milligrams", "2.5 mg"},
      {"hundred and, full stop kept", "one hundred and twenty five micrograms.", "125 mcg."},
      {"thousands and hundreds", "two thousand five hundred milligrams", "2500 mg"},
      {"zero point, comma kept", "zero point five millilitres,", "0.5 ml,"},
      {"capitalised words", "Ten Grams", "10 g"},
      {"comma inside the run is dropped", "twenty, five grams", "25 g"},
      {"a digit after a digit fails", "five five milligrams", "five five milligrams"},
      {"point before any number fails", "point five milligrams", "point five milligrams"},
      {"hundred before any number fails", "hundred milligrams", "hundred milligrams"},
      {"no unit after the words", "two tablets", "two tablets"},
      {"digits are not number words", "5 milligrams", "5 milligrams"},
      {"empty", "", ""},
      {"double spaces survive", "take  two grams  daily", "take  2 g  daily"},
      {"unit with a line feed inside the word", "two milligrams\nnext", "two milligrams\nnext"},
      {"both marks after the unit in spoken order", "three milligrams.,", "3 mg.,"},
      {"and before a digit after a digit fails", "two and five milligrams",
       "two and five milligrams"},
      {"one thousand", "one thousand milligrams", "1000 mg"},
      {"tens and units", "seventy seven grams", "77 g"},
      {"ten or more is always added", "ten twenty grams", "30 g"},
      {"fraction needs a digit", "two point milligrams", "two point milligrams"},
      {"two fraction digits", "one point two five grams", "1.25 g"},
      {"dose at the start", "two grams now", "2 g now"},
      {"dose at the end", "give two grams", "give 2 g"},
      {"number at the end without a unit", "give two", "give two"},
      {"litre is a capital L", "one litre", "1 L"},
      {"American spelling", "four liters", "4 L"},
      {"kilograms", "seventy kilogrammes", "70 kg"},
      {"millilitres", "ten milliliters", "10 ml"},
      {"bare hundred after thousand counts as one hundred", "one thousand hundred grams", "1100 g"},
      {"digit after hundred", "one hundred one grams", "101 g"},
      {"hundreds of a two-digit number", "twenty one hundred grams", "2100 g"},
      {"run starting with and fails as a whole", "salt and two grams", "salt and two grams"},
      {"second point fails", "two point five point five grams", "two point five point five grams"},
      {"fraction digit above nine fails", "two point twelve grams", "two point twelve grams"},
      {"other unit spellings", "five mcgs five cc five units", "five mcgs five cc five units"},
      {"plural number word is not a number word", "two hundreds grams", "two hundreds grams"},
      {"a is not a number word", "a hundred grams", "a hundred grams"},
      {"million is not a number word", "one million grams", "one million grams"},
      {"two doses", "one gram then two grams", "1 g then 2 g"},
      {"capitals", "TWO GRAMS", "2 g"},
      {"full stop on a number word is dropped with the run", "two. grams", "2 g"},
      {"nineteen then eighty", "nineteen eighty grams", "99 g"},
      {"largest power of ten that fits",
       "one hundred hundred hundred hundred hundred hundred hundred hundred hundred grams",
       "1000000000000000000 g"},
      {"a number beyond 64 bits stays as words",
       "one hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred grams",
       "one hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred grams"},
      {"a lone unit", "grams", "grams"},
      {"leading space kept", " two grams", " 2 g"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_spoken_doses(c.text), c.expected) << c.name;
}

TEST(Small, Table) {
  const struct {
    const char* word;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"zero", 0},
      {"nine", 9},
      {"eleven", 11},
      {"nineteen", 19},
      {"forty", 40},
      {"ninety", 90},
      {"hundred", std::nullopt},
      {"Two", std::nullopt},
      {"fourty", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(small(c.word), c.value) << c.word;
}

}  // namespace
}  // namespace kestrova::text_rules

#include "text_rules/doses.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "text_rules/chars.hpp"

namespace kestrova::text_rules {

namespace {

struct NumberWord {
  std::string_view word;
  std::uint64_t value;
};

constexpr NumberWord number_words[] = {
    {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
    {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
    {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
    {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"twenty", 20},  {"thirty", 30},  {"forty", 40},     {"fifty", 50},    {"sixty", 60},
    {"seventy", 70}, {"eighty", 80},  {"ninety", 90},
};

constexpr std::string_view joining_words[] = {"hundred", "thousand", "and", "point"};

struct Unit {
  std::string_view word;
  std::string_view abbreviation;
};

constexpr Unit units[] = {
    {"gram", "g"},        {"grams", "g"},        {"gramme", "g"},        {"grammes", "g"},
    {"kilogram", "kg"},   {"kilograms", "kg"},   {"kilogramme", "kg"},   {"kilogrammes", "kg"},
    {"milligram", "mg"},  {"milligrams", "mg"},  {"milligramme", "mg"},  {"milligrammes", "mg"},
    {"microgram", "mcg"}, {"micrograms", "mcg"}, {"microgramme", "mcg"}, {"microgrammes", "mcg"},
    {"litre", "L"},       {"litres", "L"},       {"liter", "L"},         {"liters", "L"},
    {"millilitre", "ml"}, {"millilitres", "ml"}, {"milliliter", "ml"},   {"milliliters", "ml"},
};

// Start of the trailing run of "," and "." characters.
std::size_t trailing_marks(std::string_view word) {
  std::size_t end = word.size();
  while (end > 0 && (word[end - 1] == ',' || word[end - 1] == '.')) --end;
  return end;
}

// The word without its trailing "," and "." run, A to Z lowered, in a buffer of its own: every
// table word is short, so a longer core matches nothing and needs no copy.
class Core {
 public:
  explicit Core(std::string_view word) {
    const std::string_view core = word.substr(0, trailing_marks(word));
    empty_ = core.empty();
    if (core.size() > buffer_.size()) return;
    for (std::size_t i = 0; i < core.size(); ++i) {
      const char c = core[i];
      buffer_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    size_ = core.size();
  }

  // The lowered core; empty also for a core too long to be a table word.
  std::string_view view() const { return {buffer_.data(), size_}; }
  bool empty() const { return empty_; }

 private:
  std::array<char, 16> buffer_{};
  std::size_t size_ = 0;
  bool empty_ = true;
};

bool is_number_or_joining_word(std::string_view core_word) {
  return small(core_word).has_value() ||
         std::ranges::find(joining_words, core_word) != std::end(joining_words);
}

std::optional<std::string_view> unit_abbreviation(std::string_view core_word) {
  const auto it = std::ranges::find(units, core_word, &Unit::word);
  if (it == std::end(units)) return std::nullopt;
  return it->abbreviation;
}

// Reads the cores of a run of number and joining words; none when they do not form a number.
std::optional<std::string> read_number(std::span<const std::string_view> run) {
  std::uint64_t total = 0;
  std::uint64_t current = 0;
  bool seen_number = false;
  bool in_fraction = false;
  std::string integer_text;
  std::string fraction_digits;
  // A spoken number too large for 64 bits is left as words rather than written down wrong.
  auto add = [](std::uint64_t& to, std::uint64_t value) {
    return !__builtin_add_overflow(to, value, &to);
  };
  auto times = [](std::uint64_t value, std::uint64_t factor, std::uint64_t& to) {
    return !__builtin_mul_overflow(std::max<std::uint64_t>(value, 1), factor, &to);
  };

  for (const std::string_view run_word : run) {
    const Core core(run_word);
    const std::string_view word = core.view();
    if (word == "and") {
      if (!seen_number || in_fraction) return std::nullopt;
      continue;
    }
    if (word == "point") {
      if (!seen_number || in_fraction) return std::nullopt;
      std::uint64_t whole = total;
      if (!add(whole, current)) return std::nullopt;
      integer_text = fmt::format("{}", whole);
      in_fraction = true;
      continue;
    }
    if (in_fraction) {
      const auto digit = small(word);
      if (!digit || *digit > 9) return std::nullopt;
      fraction_digits.push_back(static_cast<char>('0' + *digit));
      continue;
    }
    if (word == "hundred") {
      if (!seen_number || !times(current, 100, current)) return std::nullopt;
      continue;
    }
    if (word == "thousand") {
      std::uint64_t thousands = 0;
      if (!seen_number || !times(current, 1000, thousands) || !add(total, thousands)) {
        return std::nullopt;
      }
      current = 0;
      continue;
    }
    const auto value = small(word);
    if (!value) return std::nullopt;
    if (*value <= 9 && current % 10 != 0) return std::nullopt;
    if (!add(current, *value)) return std::nullopt;
    seen_number = true;
  }

  if (!seen_number) return std::nullopt;
  if (!in_fraction) {
    if (!add(total, current)) return std::nullopt;
    return fmt::format("{}", total);
  }
  if (fraction_digits.empty()) return std::nullopt;
  return integer_text + "." + fraction_digits;
}

}  // namespace

std::optional<std::uint64_t> small(std::string_view word) {
  const auto it = std::ranges::find(number_words, word, &NumberWord::word);
  if (it == std::end(number_words)) return std::nullopt;
  return it->value;
}

std::string convert_spoken_doses(std::string_view text) {
  const auto words = chars::split_at_spaces(text);
  std::string out;
  out.reserve(text.size());
  bool first = true;
  auto emit = [&](std::string_view word) {
    if (!first) out.push_back(' ');
    first = false;
    out += word;
  };

  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t end = i;
    while (end < words.size()) {
      const Core core(words[end]);
      if (core.empty() || !is_number_or_joining_word(core.view())) break;
      ++end;
    }
    const auto unit =
        end < words.size() && end > i ? unit_abbreviation(Core(words[end]).view()) : std::nullopt;
    if (!unit) {
      // Every later start inside this run ends at the same word and meets the same missing unit,
      // so the whole run is copied at once.
      const std::size_t copy_to = std::max(end, i + 1);
      for (; i < copy_to; ++i) emit(words[i]);
      continue;
    }
    const auto number = read_number(std::span(words).subspan(i, end - i));
    if (!number) {
      for (; i <= end; ++i) emit(words[i]);
      continue;
    }
    const std::string_view unit_word = words[end];
    emit(fmt::format("{} {}{}", *number, *unit, unit_word.substr(trailing_marks(unit_word))));
    i = end + 1;
  }
  return out;
}

}  // namespace kestrova::text_rules

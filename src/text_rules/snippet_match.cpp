#include "text_rules/snippet_match.hpp"

#include <algorithm>
#include <numeric>

#include "common/text.hpp"
#include "text_rules/chars.hpp"

namespace kestrova::text_rules {

namespace {

constexpr std::size_t max_phrase_words = 5;
// Single precision on purpose: the stored value is just below 0.45.
constexpr float near_miss_threshold = 0.45F;

// Soundex codes of a to z: a digit, '0' for a vowel or y (separates equal codes), '-' for h and
// w (do not separate them).
constexpr std::string_view letter_codes = "0123012-02245501262301-202";
static_assert(letter_codes.size() == 26);

char letter_code(char lower_letter) {
  return letter_codes[static_cast<std::size_t>(lower_letter - 'a')];
}

std::vector<char32_t> characters(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = text::decode_at(s, pos);
    out.push_back(d.ch);
    pos += d.length;
  }
  return out;
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  const auto from = characters(a);
  const auto to = characters(b);
  // One row over the second text, reused for every character of the first.
  std::vector<std::size_t> row(to.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (from[i - 1] == to[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[to.size()];
}

bool has_phrase_length(std::size_t words) {
  return words >= 1 && words <= max_phrase_words;
}

}  // namespace

std::string normalize_transcript_for_snippet(std::string_view text) {
  std::string lowered = text::full_lower(text::trim(text));
  std::size_t end = lowered.size();
  while (end > 0 && std::string_view(",.!?").find(lowered[end - 1]) != std::string_view::npos) {
    --end;
  }
  lowered.resize(end);
  return std::string(text::trim(lowered));
}

std::string soundex(std::string_view word) {
  std::string letters;
  for (const char c : word) {
    if (c >= 'A' && c <= 'Z') {
      letters.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c >= 'a' && c <= 'z') {
      letters.push_back(c);
    }
  }
  if (letters.empty()) return {};

  std::string code(1, static_cast<char>(letters[0] - 'a' + 'A'));
  char previous = letter_code(letters[0]);
  for (std::size_t i = 1; i < letters.size() && code.size() < 4; ++i) {
    const char digit = letter_code(letters[i]);
    if (digit == '-') continue;
    if (digit != '0' && digit != previous) code.push_back(digit);
    previous = digit;
  }
  code.resize(4, '0');
  return code;
}

bool snippet_near_match(std::string_view trigger, std::string_view heard) {
  const std::size_t count = chars::count_words(trigger, max_phrase_words);
  if (!has_phrase_length(count) || chars::count_words(heard, max_phrase_words) != count) {
    return false;
  }
  const auto trigger_words = chars::split_at_white_space(trigger);
  const auto heard_words = chars::split_at_white_space(heard);
  for (std::size_t i = 0; i < trigger_words.size(); ++i) {
    const std::string code = soundex(trigger_words[i]);
    if (code.empty() || code != soundex(heard_words[i])) return false;
  }
  return true;
}

std::optional<std::string> snippet_near_miss(const std::vector<std::string>& triggers,
                                             std::string_view heard) {
  const std::size_t count = chars::count_words(heard, max_phrase_words);
  if (!has_phrase_length(count)) return std::nullopt;
  const auto heard_words = chars::split_at_white_space(heard);

  for (const std::string& trigger : triggers) {
    if (chars::count_words(trigger, max_phrase_words) != count) continue;
    const auto trigger_words = chars::split_at_white_space(trigger);
    bool similar_pair = false;
    for (std::size_t i = 0; i < count && !similar_pair; ++i) {
      similar_pair = text::equals_ignore_ascii_case(trigger_words[i], heard_words[i]) ||
                     soundex(trigger_words[i]) == soundex(heard_words[i]);
    }
    if (!similar_pair) continue;
    if (trigger == heard) return trigger;

    const std::size_t distance = levenshtein(trigger, heard);
    const std::size_t longer = std::max(text::char_count(trigger), text::char_count(heard));
    const float similarity = 1.0F - static_cast<float>(distance) / static_cast<float>(longer);
    if (similarity >= near_miss_threshold) return trigger;
  }
  return std::nullopt;
}

}  // namespace kestrova::text_rules

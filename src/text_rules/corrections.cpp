#include "text_rules/corrections.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "common/text.hpp"
#include "text_rules/chars.hpp"

namespace kestrova::text_rules {

std::string replace_case_insensitive(std::string_view text, std::string_view from,
                                     std::string_view to) {
  if (from.empty()) return std::string(text);

  std::vector<std::string> from_lower;
  for (std::size_t pos = 0; pos < from.size();) {
    const auto d = text::decode_at(from, pos);
    std::string lowered;
    chars::append_lower(lowered, d.ch);
    from_lower.push_back(std::move(lowered));
    pos += d.length;
  }

  // When the heard text starts with a character that lowers to one ASCII byte, an ASCII byte of
  // the text that lowers to anything else cannot start a match and is copied without decoding.
  const bool ascii_start =
      from_lower[0].size() == 1 && static_cast<unsigned char>(from_lower[0][0]) < 0x80;
  std::array<bool, 256> may_start{};
  for (std::size_t byte = 0; byte < may_start.size(); ++byte) {
    const char c = static_cast<char>(byte);
    const char lowered = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    may_start[byte] = !ascii_start || byte >= 0x80 || lowered == from_lower[0][0];
  }
  auto cannot_start = [&](char byte) { return !may_start[static_cast<unsigned char>(byte)]; };

  chars::LowerCache cache;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && cannot_start(text[run])) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i >= text.size()) break;
    const auto first = text::decode_at(text, i);
    std::size_t j = i;
    bool matched = true;
    for (const std::string& wanted : from_lower) {
      if (j >= text.size()) {
        matched = false;
        break;
      }
      const auto d = j == i ? first : text::decode_at(text, j);
      if (cache.lower(d.ch) != wanted) {
        matched = false;
        break;
      }
      j += d.length;
    }
    if (matched) {
      out += to;
      i = j;
    } else {
      out.append(text, i, first.length);
      i += first.length;
    }
  }
  return out;
}

namespace {

void append_match_key(std::string& key, std::string_view text, chars::LowerCache& cache) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = text::decode_at(text, pos);
    if (chars::is_alphanumeric(d.ch)) key += cache.lower(d.ch);
    pos += d.length;
  }
}

}  // namespace

std::string match_key(std::string_view text) {
  chars::LowerCache cache;
  std::string key;
  append_match_key(key, text, cache);
  return key;
}

bool is_taught_word(std::string_view word) {
  for (std::size_t pos = 0; pos < word.size();) {
    const auto d = text::decode_at(word, pos);
    if (chars::is_uppercase(d.ch) || !chars::is_alphanumeric(d.ch)) return true;
    pos += d.length;
  }
  return false;
}

namespace {

// Bytes of the leading run of characters that are not alphanumeric.
std::size_t leading_punctuation(std::string_view word) {
  std::size_t pos = 0;
  while (pos < word.size()) {
    const auto d = text::decode_at(word, pos);
    if (chars::is_alphanumeric(d.ch)) break;
    pos += d.length;
  }
  return pos;
}

// Start of the trailing run of characters that are not alphanumeric.
std::size_t trailing_punctuation(std::string_view word) {
  std::size_t end = word.size();
  while (end > 0) {
    const auto d = chars::decode_before(word, end);
    if (chars::is_alphanumeric(d.ch)) break;
    end -= d.length;
  }
  return end;
}

}  // namespace

std::string apply_taught_spellings(std::string_view text, const std::vector<std::string>& words) {
  // Keys in the order of the custom words; the first word with a key keeps it.
  std::unordered_map<std::string, std::string_view> taught;
  for (const std::string& word : words) {
    if (!is_taught_word(word)) continue;
    std::string key = match_key(word);
    if (!key.empty()) taught.emplace(std::move(key), word);
  }
  if (taught.empty()) return std::string(text);

  const auto parts = chars::split_at_spaces(text);
  chars::LowerCache cache;
  std::string out;
  out.reserve(text.size());
  std::string joined;
  std::string key;
  std::size_t j = 0;
  while (j < parts.size()) {
    if (j > 0) out.push_back(' ');
    bool matched = false;
    for (std::size_t w = std::min<std::size_t>(3, parts.size() - j); w >= 1; --w) {
      // The key of the joined window, taken literally so that bytes split across parts decode
      // as they would in the joined text.
      joined.clear();
      for (std::size_t k = j; k < j + w; ++k) joined += parts[k];
      key.clear();
      append_match_key(key, joined, cache);
      if (key.empty()) continue;
      const auto entry = taught.find(key);
      if (entry == taught.end()) continue;
      const std::string_view first = parts[j];
      const std::string_view last = parts[j + w - 1];
      out += first.substr(0, leading_punctuation(first));
      out += entry->second;
      out += last.substr(trailing_punctuation(last));
      j += w;
      matched = true;
      break;
    }
    if (!matched) {
      out += parts[j];
      ++j;
    }
  }
  return out;
}

}  // namespace kestrova::text_rules

#include "text_rules/chars.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace kestrova::text_rules::chars {

void append_lower(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    if (ch >= U'A' && ch <= U'Z') ch = ch - U'A' + U'a';
    out.push_back(static_cast<char>(ch));
    return;
  }
  out += text::lower_char(ch);
}

void append_upper(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    if (ch >= U'a' && ch <= U'z') ch = ch - U'a' + U'A';
    out.push_back(static_cast<char>(ch));
    return;
  }
  out += text::upper_char(ch);
}

namespace {

constexpr auto ascii_lower_table = [] {
  std::array<char, 128> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return table;
}();

}  // namespace

std::string_view LowerCache::lower(char32_t ch) {
  if (ch < 0x80) return {&ascii_lower_table[ch], 1};
  Slot& slot = slots_[ch % std::size(slots_)];
  if (slot.ch != ch || slot.lowered.empty()) {
    slot.ch = ch;
    slot.lowered = text::lower_char(ch);
  }
  return slot.lowered;
}

text::Decoded decode_before(std::string_view s, std::size_t end) {
  // A valid sequence that ends exactly at `end` is the character a forward scan met there; an
  // invalid byte always decodes alone.
  for (std::size_t k = std::min<std::size_t>(4, end); k >= 2; --k) {
    const auto d = text::decode_at(s, end - k);
    if (d.length == k) return d;
  }
  return {text::decode_at(s, end - 1).ch, 1};
}

std::size_t trim_end_white(std::string_view s, std::size_t end) {
  while (end > 0) {
    const auto d = decode_before(s, end);
    if (!is_white_space(d.ch)) break;
    end -= d.length;
  }
  return end;
}

std::size_t skip_white(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const auto d = text::decode_at(s, pos);
    if (!is_white_space(d.ch)) break;
    pos += d.length;
  }
  return pos;
}

std::optional<std::pair<std::size_t, std::size_t>> EdgeTrimmer::trim(std::size_t from,
                                                                     std::size_t to) {
  auto in_set = [this](char c) { return set_.find(c) != std::string_view::npos; };
  if (to != cached_to_) {
    std::size_t end = trim_end_white(text_, to);
    while (end > 0 && in_set(text_[end - 1])) --end;
    cached_end_ = trim_end_white(text_, end);
    cached_to_ = to;
  }
  // The start never needs to pass `to`: the end is at or before it.
  const std::string_view bounded = text_.substr(0, to);
  std::size_t start = skip_white(bounded, from);
  while (start < bounded.size() && in_set(bounded[start])) ++start;
  start = skip_white(bounded, start);
  if (start >= cached_end_) return std::nullopt;
  return std::pair{start, cached_end_};
}

std::vector<std::string_view> split_at_spaces(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = s.find(' ', start);
    if (space == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, space - start));
    start = space + 1;
  }
}

std::vector<std::string_view> split_at_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (true) {
    pos = skip_white(s, pos);
    if (pos >= s.size()) return words;
    std::size_t end = pos;
    while (end < s.size()) {
      const auto d = text::decode_at(s, end);
      if (is_white_space(d.ch)) break;
      end += d.length;
    }
    words.push_back(s.substr(pos, end - pos));
    pos = end;
  }
}

std::size_t count_words(std::string_view s, std::size_t limit) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = text::decode_at(s, pos);
    if (is_white_space(d.ch)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      if (++count > limit) return count;
    }
    pos += d.length;
  }
  return count;
}

}  // namespace kestrova::text_rules::chars

#pragma once
// Character scanning shared by the text rules: ASCII fast paths over the Unicode helpers, and
// backward decoding so that trimming the end of a prefix costs only what it removes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace kestrova::text_rules::chars {

inline bool is_alphanumeric(char32_t ch) {
  if (ch < 0x80) {
    return (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9');
  }
  return text::is_alphanumeric(ch);
}

inline bool is_white_space(char32_t ch) {
  if (ch < 0x80) return ch == U' ' || (ch >= U'\t' && ch <= U'\r');
  return text::is_white_space(ch);
}

inline bool is_uppercase(char32_t ch) {
  if (ch < 0x80) return ch >= U'A' && ch <= U'Z';
  return text::is_uppercase(ch);
}

// One of the bytes of a small set, such as the separators a rule allows.
inline bool contains(std::string_view set, char c) {
  return set.find(c) != std::string_view::npos;
}

// A byte that starts no valid sequence: decode_at gave U+FFFD for one byte of 0x80 or above.
inline bool is_bad_byte(std::string_view s, std::size_t pos, const text::Decoded& d) {
  return d.length == 1 && static_cast<unsigned char>(s[pos]) >= 0x80;
}

// Appends the full lower-case mapping of one character.
void append_lower(std::string& out, char32_t ch);

// Full lower-case mappings with ASCII answered directly and the last non-ASCII answers kept, so a
// long text of non-ASCII letters does not ask the Unicode library once per character.
class LowerCache {
 public:
  // The view stays valid until the next call.
  std::string_view lower(char32_t ch);

 private:
  struct Slot {
    char32_t ch = 0;
    std::string lowered;
  };
  Slot slots_[64];
};
// Appends the full upper-case mapping of one character.
void append_upper(std::string& out, char32_t ch);

// The character that ends at byte `end` (end > 0 and a character boundary of `s`), decoded the
// same way a forward scan from the start would have decoded it.
text::Decoded decode_before(std::string_view s, std::size_t end);

// The end of `s[0, end)` after removing trailing Unicode white space.
std::size_t trim_end_white(std::string_view s, std::size_t end);
// The first position at or after `pos` that does not hold Unicode white space.
std::size_t skip_white(std::string_view s, std::size_t pos);

// Trims white space, then the ASCII characters of `set`, then white space from both ends of
// text[from, to). Each end is trimmed as if the other were absent and the two are then compared,
// which gives the same text; the end is trimmed once for every call that shares it, so repeated
// attempts over the same line stay linear.
class EdgeTrimmer {
 public:
  EdgeTrimmer(std::string_view text, std::string_view set) : text_(text), set_(set) {}
  // The trimmed range, or none when nothing is left.
  std::optional<std::pair<std::size_t, std::size_t>> trim(std::size_t from, std::size_t to);

 private:
  std::string_view text_;
  std::string_view set_;
  std::size_t cached_to_ = std::string_view::npos;
  std::size_t cached_end_ = 0;
};

// Parts between single U+0020 characters; runs of spaces give empty parts.
std::vector<std::string_view> split_at_spaces(std::string_view s);
// Non-empty parts between runs of Unicode white space.
std::vector<std::string_view> split_at_white_space(std::string_view s);
// The number of white-space separated words, counting no further than `limit` + 1.
std::size_t count_words(std::string_view s, std::size_t limit);

}  // namespace kestrova::text_rules::chars

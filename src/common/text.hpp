#pragma once
// Unicode text helpers over UTF-8. Character data comes from ICU; invalid UTF-8 never crashes or
// loops: a byte that starts no valid sequence decodes as U+FFFD and advances by one byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One decoded character and the bytes it took.
struct Decoded {
  char32_t ch;
  std::size_t length;
};

// Decodes the character that starts at byte `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);
void append_utf8(std::string& out, char32_t ch);
bool is_valid_utf8(std::string_view text);
// Number of Unicode scalar values (invalid bytes count one each).
std::size_t char_count(std::string_view text);

// Character properties (Unicode, not ASCII).
bool is_white_space(char32_t ch);   // White_Space property
bool is_alphabetic(char32_t ch);    // Alphabetic property
bool is_numeric(char32_t ch);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t ch);  // alphabetic or numeric
bool is_uppercase(char32_t ch);     // Uppercase property

// Full case mappings of one character (may be several characters: "ß" upper is "SS").
std::string lower_char(char32_t ch);
std::string upper_char(char32_t ch);

// Removes Unicode white space from both ends; blank means empty after trimming.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// The lines of a text file: they end at "\n", a "\r" right before it is not part of the line, and
// a final "\n" opens no empty line.
std::vector<std::string_view> split_lines(std::string_view content);

// A to Z mapped to a to z; every other byte unchanged, so byte positions stay the same.
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
// Full Unicode lower case of a text: multi-character mappings, and a capital sigma at the end of a
// word becomes the final sigma.
std::string full_lower(std::string_view text);

}  // namespace kestrova::text

#include "common/text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kestrova::text {

// Offsets and lengths are sizes throughout: ICU's macro only compares and indexes with them, so a
// text longer than 2 GiB is decoded to its end like any other.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t offset = pos;
  UChar32 ch = 0;
  U8_NEXT(bytes, offset, length, ch);
  if (ch < 0) return {replacement_character, 1};
  return {static_cast<char32_t>(ch), offset - pos};
}

void append_utf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = replacement_character;
  auto byte = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (ch < 0x80) {
    byte(ch);
  } else if (ch < 0x800) {
    byte(0xC0 | (ch >> 6));
    byte(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    byte(0xE0 | (ch >> 12));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  } else {
    byte(0xF0 | (ch >> 18));
    byte(0x80 | ((ch >> 12) & 0x3F));
    byte(0x80 | ((ch >> 6) & 0x3F));
    byte(0x80 | (ch & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  for (std::size_t pos = 0; pos < length;) {
    // Runs of ASCII, the bulk of most texts, are passed over 32 bytes at a time.
    if (std::uint64_t words[4]; length - pos >= sizeof words) {
      std::memcpy(words, bytes + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) == 0) {
        pos += sizeof words;
        continue;
      }
    }
    UChar32 ch = 0;
    U8_NEXT(bytes, pos, length, ch);
    if (ch < 0) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).length) ++count;
  return count;
}

bool is_white_space(char32_t ch) {
  return u_hasBinaryProperty(static_cast<UChar32>(ch), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t ch) {
  return u_hasBinaryProperty(static_cast<UChar32>(ch), UCHAR_ALPHABETIC);
}
bool is_uppercase(char32_t ch) {
  return u_hasBinaryProperty(static_cast<UChar32>(ch), UCHAR_UPPERCASE);
}

bool is_numeric(char32_t ch) {
  const auto category = u_charType(static_cast<UChar32>(ch));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t ch) {
  return is_alphabetic(ch) || is_numeric(ch);
}

namespace {

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Invalid bytes become U+FFFD, as everywhere else in these helpers. `text` is at most
// icu_piece_limit bytes long.
icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// ICU strings hold fewer than 2^31 units, so longer texts go through ICU in pieces of at most
// this many bytes.
constexpr std::size_t icu_piece_limit = std::size_t{1} << 30;

// The length of the next piece: up to just after the last ASCII blank or line break within the
// limit (no case mapping looks across one: the final-sigma rule stops there), else up to a
// character boundary.
std::size_t icu_piece_length(std::string_view text) {
  if (text.size() <= icu_piece_limit) return text.size();
  const std::size_t blank = text.substr(0, icu_piece_limit).find_last_of(" \t\r\n");
  if (blank != std::string_view::npos) return blank + 1;
  std::size_t cut = icu_piece_limit;
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  while (cut > icu_piece_limit - 3 && continues(cut)) --cut;
  return cut;
}

}  // namespace

std::string lower_char(char32_t ch) {
  icu::UnicodeString s(static_cast<UChar32>(ch));
  return to_utf8(s.toLower(icu::Locale::getRoot()));
}

std::string upper_char(char32_t ch) {
  icu::UnicodeString s(static_cast<UChar32>(ch));
  return to_utf8(s.toUpper(icu::Locale::getRoot()));
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decode_at(text, pos);
    if (!is_white_space(decoded.ch)) break;
    pos += decoded.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_at(text, pos);
    pos += decoded.length;
    if (!is_white_space(decoded.ch)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

bool is_blank(std::string_view text) {
  return trim(text).empty();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string full_lower(std::string_view text) {
  // The root locale applies the full mappings and the final-sigma context rule.
  std::string out;
  while (!text.empty()) {
    const std::size_t piece = icu_piece_length(text);
    auto s = from_utf8(text.substr(0, piece));
    s.toLower(icu::Locale::getRoot()).toUTF8String(out);
    text.remove_prefix(piece);
  }
  return out;
}

}  // namespace kestrova::text

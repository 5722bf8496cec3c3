#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "common/text.hpp"

namespace kestrova::json {

bool Value::is_number() const {
  return std::holds_alternative<std::int64_t>(storage_) ||
         std::holds_alternative<std::uint64_t>(storage_) ||
         std::holds_alternative<double>(storage_);
}

std::optional<double> Value::as_double() const {
  if (const auto* i = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&storage_)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&storage_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_int64() const {
  if (const auto* i = std::get_if<std::int64_t>(&storage_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&storage_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_uint64() const {
  if (const auto* u = std::get_if<std::uint64_t>(&storage_)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&storage_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (members == nullptr) return nullptr;
  for (const Member& member : *members) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::string quote(std::string_view text) {
  detail::Writer writer(false);
  writer.string(text);
  return writer.take();
}

namespace detail {
namespace {

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Bytes that end a run of plain string content.
bool ends_plain_run(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The power of ten of a number's leading significant digit, its exponent included: 2 for "123",
// -3 for "0.00123e0". The text is a well-formed JSON number that is not zero.
long long leading_power(std::string_view number) {
  std::size_t pos = number.front() == '-' ? 1 : 0;
  const std::size_t integer_start = pos;
  while (pos < number.size() && is_digit(number[pos])) ++pos;
  const std::size_t integer_end = pos;
  long long power = 0;
  std::size_t first = integer_start;
  while (first < integer_end && number[first] == '0') ++first;
  if (first < integer_end) {
    power = static_cast<long long>(integer_end - first) - 1;
  } else if (pos < number.size() && number[pos] == '.') {
    ++pos;
    long long zeros = 0;
    while (pos < number.size() && number[pos] == '0') {
      ++zeros;
      ++pos;
    }
    power = -(zeros + 1);
  }
  while (pos < number.size() && number[pos] != 'e' && number[pos] != 'E') ++pos;
  if (pos < number.size()) {
    ++pos;
    if (number[pos] == '+') ++pos;
    long long exponent = 0;
    std::from_chars(number.data() + pos, number.data() + number.size(), exponent);
    power += exponent;
  }
  return power;
}

// The shortest text that reads back as the same double, laid out like the data files' other
// writers: "1.5", "100.0", "0.001", "1e-7", "1.5e300".
std::string format_float(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
  std::string out;
  if (!text.empty() && text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view power = text.substr(e + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
  }
  const auto length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - length;    // power of ten of the last digit
  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += std::string_view(digits).substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", point - 1);
  } else {
    out += digits[0];
    out += '.';
    out += std::string_view(digits).substr(1);
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

// Characters a debug print shows as they are: not control, format, surrogate, private-use,
// unassigned or separator characters (the plain space excepted), and not combining extenders.
bool shows_as_is(char32_t ch) {
  if (ch < 0x7F) return ch >= 0x20;
  const auto code = static_cast<UChar32>(ch);
  if (u_hasBinaryProperty(code, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// A string as the messages show it: quoted, with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Decoded decoded = text::decode_at(text, pos);
    switch (decoded.ch) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (shows_as_is(decoded.ch))
          out += text.substr(pos, decoded.length);
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(decoded.ch));
    }
    pos += decoded.length;
  }
  out += '"';
  return out;
}

}  // namespace

// ---- Reader: bytes and positions ----

int Reader::peek() const {
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

int Reader::next() {
  if (index_ >= text_.size()) return -1;
  return static_cast<unsigned char>(text_[index_++]);
}

int Reader::skip_white_space() {
  while (true) {
    const int c = peek();
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    eat();
  }
}

bool Reader::error_at(std::size_t at, std::string_view message) {
  if (!failed_) {
    failed_ = true;
    positioned_ = true;
    error_index_ = at;
    error_ = message;
  }
  return false;
}

bool Reader::error(std::string_view message) {
  return error_at(index_, message);
}

bool Reader::peek_error(std::string_view message) {
  return error_at(std::min(text_.size(), index_ + 1), message);
}

void Reader::custom(std::string message) {
  if (!failed_) {
    failed_ = true;
    positioned_ = false;
    error_ = std::move(message);
  }
}

void Reader::fix_position() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_index_ = index_;
  }
}

std::string Reader::message() const {
  // Line: 1 + line feeds before the position; column: bytes since the last line feed.
  const std::string_view before = text_.substr(0, error_index_);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t column =
      last_feed == std::string_view::npos ? error_index_ : error_index_ - last_feed - 1;
  return fmt::format("{} at line {} column {}", error_, line, column);
}

bool Reader::enter() {
  // The 128th open bracket fails, so hostile nesting cannot exhaust the stack.
  if (--remaining_depth_ == 0) return peek_error(recursion_limit);
  return true;
}

bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next();
    if (c < 0) return error(eof_value);
    if (c != static_cast<unsigned char>(expected)) return error(expected_ident);
  }
  return true;
}

bool Reader::literal(int first) {
  eat();
  return ident(first == 'n' ? "ull" : first == 't' ? "rue" : "alse");
}

bool Reader::end() {
  if (failed_) return false;
  if (skip_white_space() >= 0) return peek_error(trailing_characters);
  return true;
}

// ---- Numbers ----

// After the optional minus sign; `start` is where the number's text begins (the sign included).
bool Reader::parse_number(bool positive, std::size_t start, Number& out) {
  const int first = next();
  if (first < 0) return error(eof_value);
  bool nonzero = false;  // any significant digit other than zero
  bool fits = true;      // digits so far fit in 64 bits
  std::uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return peek_error(invalid_number);
  } else if (is_digit(first)) {
    nonzero = true;
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (fits && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        fits = false;
      if (fits) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return error(invalid_number);
  }

  bool is_float = !fits;
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      if (peek() != '0') nonzero = true;
      any = true;
      eat();
    }
    if (!any) return peek_error(peek() < 0 ? eof_value : invalid_number);
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    bool positive_exponent = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exponent = false;
    }
    const int lead = next();
    if (lead < 0) return error(eof_value);
    if (!is_digit(lead)) return error(invalid_number);
    std::int32_t exponent = lead - '0';
    while (is_digit(peek())) {
      eat();
      const int digit = text_[index_ - 1] - '0';
      if (exponent > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // An exponent beyond 32 bits: too large, or the value is zero.
        if (nonzero && positive_exponent) return error(number_out_of_range);
        while (is_digit(peek())) eat();
        out.kind = Number::Kind::floating;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    is_float = true;
  }

  if (!is_float) {
    if (positive) {
      out.kind = Number::Kind::unsigned_integer;
      out.u = significand;
      return true;
    }
    // -0 and values below the 64-bit range read as floating point.
    constexpr std::uint64_t magnitude_of_min = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= magnitude_of_min) {
      out.kind = Number::Kind::negative_integer;
      out.i = significand == magnitude_of_min ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(significand);
      return true;
    }
    out.kind = Number::Kind::floating;
    out.f = -static_cast<double>(significand);
    return true;
  }

  const std::string_view digits = text_.substr(start, index_ - start);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range && leading_power(digits) < 0) {
    value = positive ? 0.0 : -0.0;  // too small: zero, as the data files' users read it
  } else if (ec != std::errc() || !std::isfinite(value)) {
    return error(number_out_of_range);
  }
  out.kind = Number::Kind::floating;
  out.f = value;
  return true;
}

// `first` is the peeked first byte: a minus sign or a digit.
bool Reader::signed_number(int first, Number& out) {
  const std::size_t start = index_;
  if (first == '-') eat();
  return parse_number(first != '-', start, out);
}

// Syntax only, as when skipping a value: no range checks.
bool Reader::ignore_number() {
  const int first = next();
  if (first == '0') {
    if (is_digit(peek())) return peek_error(invalid_number);
  } else if (is_digit(first)) {
    while (is_digit(peek())) eat();
  } else {
    return error(invalid_number);
  }
  if (peek() == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) return peek_error(invalid_number);
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (!is_digit(next())) return error(invalid_number);
    while (is_digit(peek())) eat();
  }
  return true;
}

std::string Reader::describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      return fmt::format("integer `{}`", number.u);
    case Number::Kind::negative_integer:
      return fmt::format("integer `{}`", number.i);
    case Number::Kind::floating:
      break;
  }
  return fmt::format("floating point `{}`", format_float(number.f));
}

// ---- Strings ----

bool Reader::hex_escape(std::uint16_t& out) {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return error(eof_string);
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(text_[index_]));
    ++index_;
    if (digit < 0) return error(invalid_escape);
    value = value * 16 + static_cast<unsigned>(digit);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// After the backslash.
bool Reader::parse_escape(std::string& out) {
  const int c = next();
  switch (c) {
    case -1:
      return error(eof_string);
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return error(invalid_escape);
  }
  std::uint16_t unit = 0;
  if (!hex_escape(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return error(lone_surrogate);
  if (unit < 0xD800 || unit > 0xDBFF) {
    text::append_utf8(out, unit);
    return true;
  }
  // A leading surrogate: the trailing one must follow as another \u escape.
  for (char expected : std::string_view("\\u")) {
    const int following = peek();
    if (following < 0) return error(eof_string);
    eat();
    if (following != expected) return error(end_of_hex_escape);
  }
  std::uint16_t trailing = 0;
  if (!hex_escape(trailing)) return false;
  if (trailing < 0xDC00 || trailing > 0xDFFF) return error(lone_surrogate);
  const char32_t ch = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                      (static_cast<char32_t>(trailing) - 0xDC00);
  text::append_utf8(out, ch);
  return true;
}

// After the opening quote.
bool Reader::parse_string(std::string& out) {
  out.clear();
  while (true) {
    const std::size_t start = index_;
    while (index_ < text_.size() && !ends_plain_run(static_cast<unsigned char>(text_[index_])))
      ++index_;
    if (index_ == text_.size()) return error(eof_string);
    out += text_.substr(start, index_ - start);
    const char c = text_[index_];
    ++index_;
    if (c == '"') {
      if (!text::is_valid_utf8(out)) return error(invalid_code_point);
      return true;
    }
    if (c != '\\') return error(control_character);
    if (!parse_escape(out)) return false;
  }
}

// After the opening quote. Escapes are checked for form only (a \u escape needs four hex digits,
// not a valid pair), and a control character is reported just before itself: both as the data
// files' users see it when a skipped value holds one.
bool Reader::ignore_string() {
  while (true) {
    while (index_ < text_.size() && !ends_plain_run(static_cast<unsigned char>(text_[index_])))
      ++index_;
    if (index_ == text_.size()) return error(eof_string);
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    if (c != '\\') return error(control_character);
    ++index_;
    const int escape = next();
    if (escape < 0) return error(eof_string);
    if (escape == 'u') {
      std::uint16_t unit = 0;
      if (!hex_escape(unit)) return false;
    } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(escape)) ==
               std::string_view::npos) {
      return error(invalid_escape);
    }
  }
}

// ---- Values ----

void Reader::invalid_type(std::string_view what, std::string_view name) {
  std::string unexpected;
  const int c = peek();
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (!literal(c)) return;
      unexpected = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      eat();
      std::string text;
      if (!parse_string(text)) return;
      unexpected = "string " + debug_quote(text);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) {
        peek_error(expected_value);
        return;
      }
      Number number;
      if (!signed_number(c, number)) return;
      unexpected = describe(number);
    }
  }
  custom(fmt::format("invalid type: {}, expected {}{}", unexpected, what, name));
  fix_position();
}

bool Reader::read_string(std::string& out) {
  const int c = skip_white_space();
  if (c < 0) return peek_error(eof_value);
  if (c == '"') {
    eat();
    return parse_string(out);
  }
  invalid_type("a string");
  return false;
}

bool Reader::read_bool(bool& out) {
  const int c = skip_white_space();
  if (c < 0) return peek_error(eof_value);
  if (c == 't') {
    eat();
    out = true;
    return ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return ident("alse");
  }
  invalid_type("a boolean");
  return false;
}

bool Reader::read_number(Number& out, std::string_view expected) {
  const int c = skip_white_space();
  if (c < 0) return peek_error(eof_value);
  if (c == '-' || is_digit(c)) return signed_number(c, out);
  invalid_type(expected);
  return false;
}

// A number that the integer type cannot hold: an integer out of its range, or a floating one.
bool Reader::not_an_integer_of(const Number& number, std::string_view type) {
  const bool floating = number.kind == Number::Kind::floating;
  custom(fmt::format("invalid {}: {}, expected {}", floating ? "type" : "value", describe(number),
                     type));
  fix_position();
  return false;
}

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type) {
  Number number;
  if (!read_number(number, type)) return false;
  if (number.kind == Number::Kind::unsigned_integer && number.u <= max) {
    out = number.u;
    return true;
  }
  return not_an_integer_of(number, type);
}

bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                         std::string_view type) {
  Number number;
  if (!read_number(number, type)) return false;
  if (number.kind == Number::Kind::unsigned_integer &&
      number.u <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(number.u);
    return true;
  }
  if (number.kind == Number::Kind::negative_integer && number.i >= min) {
    out = number.i;
    return true;
  }
  return not_an_integer_of(number, type);
}

bool Reader::read_double(double& out) {
  Number number;
  if (!read_number(number, "f64")) return false;
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      out = static_cast<double>(number.u);
      break;
    case Number::Kind::negative_integer:
      out = static_cast<double>(number.i);
      break;
    case Number::Kind::floating:
      out = number.f;
      break;
  }
  return true;
}

bool Reader::read_null(bool& was_null) {
  was_null = false;
  if (skip_white_space() != 'n') return true;
  if (!literal('n')) return false;
  was_null = true;
  return true;
}

bool Reader::read_any(Value& out) {
  const int c = skip_white_space();
  switch (c) {
    case -1:
      return peek_error(eof_value);
    case 'n':
    case 't':
    case 'f':
      if (!literal(c)) return false;
      out = c == 'n' ? Value() : Value(c == 't');
      return true;
    case '"': {
      eat();
      std::string text;
      if (!parse_string(text)) return false;
      out = Value(std::move(text));
      return true;
    }
    // The containers' codecs open the bracket seen here exactly as this branch would.
    case '[': {
      Array items;
      if (!Codec<Array>::read(*this, items)) return false;
      out = Value(std::move(items));
      return true;
    }
    case '{': {
      Object members;
      if (!Codec<Object>::read(*this, members)) return false;
      out = Value(std::move(members));
      return true;
    }
    default:
      break;
  }
  if (c != '-' && !is_digit(c)) return peek_error(expected_value);
  Number number;
  if (!signed_number(c, number)) return false;
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      out = Value(number.u);
      break;
    case Number::Kind::negative_integer:
      out = Value(number.i);
      break;
    case Number::Kind::floating:
      out = Value(number.f);
      break;
  }
  return true;
}

// Skips one value without building it, with an explicit stack of open brackets so that any depth
// is handled without recursion.
bool Reader::ignore_value() {
  std::string open;  // enclosing brackets, innermost last
  std::optional<char> enclosing;
  while (true) {
    const int c = skip_white_space();
    std::optional<char> frame;
    switch (c) {
      case -1:
        return peek_error(eof_value);
      case 'n':
      case 't':
      case 'f':
        if (!literal(c)) return false;
        break;
      case '-':
        eat();
        if (!ignore_number()) return false;
        break;
      case '"':
        eat();
        if (!ignore_string()) return false;
        break;
      case '[':
      case '{':
        if (enclosing) open += *enclosing;
        enclosing.reset();
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (!is_digit(c)) return peek_error(expected_value);
        if (!ignore_number()) return false;
    }

    bool accept_comma = false;
    char current = 0;
    if (frame) {
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!open.empty()) {
      accept_comma = true;
      current = open.back();
      open.pop_back();
    } else {
      return true;
    }

    while (true) {
      const int d = skip_white_space();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (d == ']' && current == '[') || (d == '}' && current == '{');
      if (!closes) {
        if (d < 0) return peek_error(current == '[' ? eof_list : eof_object);
        if (accept_comma)
          return peek_error(current == '[' ? expected_list_comma : expected_object_comma);
        break;
      }
      eat();
      if (open.empty()) return true;
      current = open.back();
      open.pop_back();
      accept_comma = true;
    }

    if (current == '{') {
      const int q = skip_white_space();
      if (q < 0) return peek_error(eof_object);
      if (q != '"') return peek_error(key_must_be_string);
      eat();
      if (!ignore_string()) return false;
      const int k = skip_white_space();
      if (k < 0) return peek_error(eof_object);
      if (k != ':') return peek_error(expected_colon);
      eat();
    }
    if (enclosing) open += *enclosing;
    enclosing = current;
  }
}

// ---- Containers ----

Reader::Open Reader::open(bool array, bool object, std::string_view what, std::string_view name) {
  const int c = skip_white_space();
  if (c < 0) {
    peek_error(eof_value);
    return Open::none;
  }
  if ((c == '[' && array) || (c == '{' && object)) {
    if (!enter()) return Open::none;
    eat();
    return c == '[' ? Open::array : Open::object;
  }
  invalid_type(what, name);
  return Open::none;
}

bool Reader::next_element(bool& first, bool& present) {
  present = false;
  const int c = skip_white_space();
  if (c < 0) return peek_error(eof_list);
  if (c == ']') return true;
  if (first) {
    first = false;
    present = true;
    return true;
  }
  if (c != ',') return peek_error(expected_list_comma);
  eat();
  const int d = skip_white_space();
  if (d == ']') return peek_error(trailing_comma);
  if (d < 0) return peek_error(eof_value);
  present = true;
  return true;
}

bool Reader::next_key(bool& first, std::string& key, bool& present) {
  present = false;
  int c = skip_white_space();
  if (c == '}') return true;
  if (c < 0) return peek_error(eof_object);
  if (c == ',' && !first) {
    eat();
    c = skip_white_space();
  } else if (first) {
    first = false;
  } else {
    return peek_error(expected_object_comma);
  }
  if (c == '"') {
    eat();
    if (!parse_string(key)) return false;
    present = true;
    return true;
  }
  if (c == '}') return peek_error(trailing_comma);
  if (c < 0) return peek_error(eof_value);
  return peek_error(key_must_be_string);
}

bool Reader::colon() {
  const int c = skip_white_space();
  if (c == ':') {
    eat();
    return true;
  }
  return peek_error(c < 0 ? eof_object : expected_colon);
}

void Reader::close_array() {
  const int c = skip_white_space();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    peek_error(skip_white_space() == ']' ? trailing_comma : trailing_characters);
    return;
  }
  peek_error(c < 0 ? eof_list : trailing_characters);
}

void Reader::close_object() {
  const int c = skip_white_space();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') {
    peek_error(trailing_comma);
    return;
  }
  peek_error(c < 0 ? eof_object : trailing_characters);
}

bool Reader::finish() {
  ++remaining_depth_;
  fix_position();
  return !failed_;
}

void Reader::invalid_length(std::size_t found, std::string_view record, std::size_t fields) {
  custom(fmt::format("invalid length {}, expected struct {} with {} element{}", found, record,
                     fields, fields == 1 ? "" : "s"));
}

void Reader::missing_field(std::string_view key) {
  custom(fmt::format("missing field `{}`", key));
}

void Reader::duplicate_field(std::string_view key) {
  custom(fmt::format("duplicate field `{}`", key));
}

// ---- Writer ----

void Writer::signed_integer(std::int64_t value) {
  out_ += fmt::format_int(value).str();
}
void Writer::unsigned_integer(std::uint64_t value) {
  out_ += fmt::format_int(value).str();
}

void Writer::floating(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  out_ += format_float(value);
}

void Writer::string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_ += text.substr(start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 0xF];
    }
  }
  out_ += text.substr(start);
  out_ += '"';
}

void Writer::new_line() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(indent_) * 2, ' ');
}

void Writer::begin_array() {
  ++indent_;
  out_ += '[';
}

void Writer::element(bool first) {
  if (!first) out_ += ',';
  if (pretty_) new_line();
}

void Writer::end_array(bool empty) {
  --indent_;
  if (pretty_ && !empty) new_line();
  out_ += ']';
}

void Writer::begin_object() {
  ++indent_;
  out_ += '{';
}

void Writer::key(bool first, std::string_view key) {
  if (!first) out_ += ',';
  if (pretty_) new_line();
  string(key);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object(bool empty) {
  --indent_;
  if (pretty_ && !empty) new_line();
  out_ += '}';
}

void Writer::object(const Object& members) {
  begin_object();
  bool first = true;
  for (const Member& member : members) {
    key(first, member.key);
    first = false;
    value(member.value);
  }
  end_object(members.empty());
}

void Writer::value(const Value& value) {
  const Value::Storage& storage = value.storage();
  if (std::holds_alternative<std::nullptr_t>(storage)) {
    null();
  } else if (const auto* b = std::get_if<bool>(&storage)) {
    boolean(*b);
  } else if (const auto* i = std::get_if<std::int64_t>(&storage)) {
    signed_integer(*i);
  } else if (const auto* u = std::get_if<std::uint64_t>(&storage)) {
    unsigned_integer(*u);
  } else if (const auto* d = std::get_if<double>(&storage)) {
    floating(*d);
  } else if (const auto* s = std::get_if<std::string>(&storage)) {
    string(*s);
  } else if (const auto* a = std::get_if<Array>(&storage)) {
    begin_array();
    bool first = true;
    for (const Value& item : *a) {
      element(first);
      first = false;
      this->value(item);
    }
    end_array(a->empty());
  } else if (const auto* o = std::get_if<Object>(&storage)) {
    object(*o);
  }
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
  return read<Value>(text);
}

}  // namespace kestrova::json

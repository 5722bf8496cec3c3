#include "http_request.hpp"

#include <charconv>

#include <fmt/format.h>

#include "common/text.hpp"

namespace kestrova::test_bridge::http {

namespace {

constexpr std::string_view line_end = "\r\n";

// The characters of a token (RFC 9110): method and field names.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Spaces and tabs around a field value are not part of it.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_space) {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<Field> parse_query(std::string_view query) {
  std::vector<Field> out;
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      out.push_back({percent_decode(pair.substr(0, equals), true),
                     equals == std::string_view::npos
                         ? std::string()
                         : percent_decode(pair.substr(equals + 1), true)});
    }
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
  }
  return out;
}

// "METHOD /path?query HTTP/1.x".
Status parse_request_line(std::string_view line, RequestHead& head) {
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space)
    return fail("the request line is not METHOD TARGET VERSION");
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!is_token(method)) return fail("the method is not a token");
  if (!target.starts_with('/') || target.find_first_of(" \t") != std::string_view::npos)
    return fail("the target is not a path");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail("the version is not HTTP/1.x");
  head.method = std::string(method);
  head.minor_version = version.back() - '0';
  const auto question = target.find('?');
  head.path = percent_decode(target.substr(0, question), false);
  if (question != std::string_view::npos) head.query = parse_query(target.substr(question + 1));
  return {};
}

Status parse_field(std::string_view line, RequestHead& head) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
    return fail("a header line is not NAME: VALUE");
  head.headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  return {};
}

// One Content-Length, or several that agree; digits only.
Status read_framing(RequestHead& head) {
  for (const auto& field : head.headers) {
    if (text::equals_ignore_ascii_case(field.name, "Transfer-Encoding")) head.chunked = true;
    if (!text::equals_ignore_ascii_case(field.name, "Content-Length")) continue;
    std::uint64_t length = 0;
    const char* end = field.value.data() + field.value.size();
    const auto [stop, error] = std::from_chars(field.value.data(), end, length);
    if (field.value.empty() || error != std::errc() || stop != end)
      return fail("the Content-Length is not a number");
    if (head.content_length && *head.content_length != length)
      return fail("the Content-Length headers disagree");
    head.content_length = length;
  }
  return {};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

}  // namespace

std::string RequestHead::param(std::string_view name) const {
  for (const auto& field : query)
    if (field.name == name) return field.value;
  return {};
}

std::string RequestHead::header(std::string_view name) const {
  for (const auto& field : headers)
    if (text::equals_ignore_ascii_case(field.name, name)) return field.value;
  return {};
}

bool RequestHead::has_header(std::string_view name) const {
  for (const auto& field : headers)
    if (text::equals_ignore_ascii_case(field.name, name)) return true;
  return false;
}

bool RequestHead::keeps_alive() const {
  const std::string connection = text::ascii_lower(header("Connection"));
  if (minor_version == 0) return connection == "keep-alive";
  return connection != "close";
}

Result<RequestHead> parse_head(std::string_view text) {
  // A client may send blank lines between requests; they are not part of the next one.
  while (text.starts_with(line_end)) text.remove_prefix(line_end.size());
  RequestHead head;
  auto line_stop = text.find(line_end);
  KESTROVA_TRY_STATUS(parse_request_line(text.substr(0, line_stop), head));
  while (line_stop != std::string_view::npos) {
    text.remove_prefix(line_stop + line_end.size());
    line_stop = text.find(line_end);
    KESTROVA_TRY_STATUS(parse_field(text.substr(0, line_stop), head));
  }
  KESTROVA_TRY_STATUS(read_framing(head));
  return head;
}

std::string response_head(int status, const std::vector<Field>& headers) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
  for (const auto& field : headers) out += fmt::format("{}: {}\r\n", field.name, field.value);
  out += line_end;
  return out;
}

}  // namespace kestrova::test_bridge::http

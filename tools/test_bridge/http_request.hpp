#pragma once
// The head of an HTTP/1.x request as the test bridge reads it, and the head of its answers. Only
// the origin form ("/path?query") is taken, which is all a browser sends to a server of its own;
// a body's length must be given by one Content-Length.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kestrova::test_bridge::http {

struct Field {
  std::string name;
  std::string value;
};

struct RequestHead {
  std::string method;
  // Percent-decoded, without the query.
  std::string path;
  // Names and values percent-decoded ("+" is a space), in the order given.
  std::vector<Field> query;
  // 0 for HTTP/1.0, 1 for HTTP/1.1.
  int minor_version = 1;
  std::vector<Field> headers;
  // Set when the request has a Content-Length; none means no body unless `chunked`.
  std::optional<std::uint64_t> content_length;
  // A Transfer-Encoding was given: the body's length is not known up front.
  bool chunked = false;

  // The first query value with this name; empty when there is none.
  std::string param(std::string_view name) const;
  // The first header with this name, case ignored; empty when there is none.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // Whether the connection may carry another request once this one is answered.
  bool keeps_alive() const;
};

// The head without its final blank line. The error names what is wrong, for a 400.
Result<RequestHead> parse_head(std::string_view text);

// The status line and header lines of an answer, with its final blank line.
std::string response_head(int status, const std::vector<Field>& headers);

}  // namespace kestrova::test_bridge::http

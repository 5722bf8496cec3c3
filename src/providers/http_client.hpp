#pragma once
// The one HTTP client of the process: HTTPS through libcurl, connections and TLS sessions reused
// across requests and threads, one total time limit per request.
//
//   KESTROVA_TRY(client, HttpClient::create({}));
//   HttpRequest request = HttpRequest::post(url).bearer(key).json(body);
//   Result<HttpResponse> answer = client->send(request);   // error: no answer at all
//
// An answer means the status line and the whole header block arrived; a reply cut short before the
// headers ended is no answer, whatever the transfer library made of it. When the body then fails
// to arrive whole, `body_error` says why and the body counts as unreadable.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kestrova::providers {

// One request header. A sensitive value (an API key) is held as a Secret: it never appears in
// any description of the request and is wiped from memory when the header goes away.
class HttpHeader {
 public:
  HttpHeader(std::string name, std::string value)
      : name_(std::move(name)), value_(std::move(value)) {}
  HttpHeader(std::string name, Secret value) : name_(std::move(name)), value_(std::move(value)) {}

  const std::string& name() const { return name_; }
  std::string_view value() const {
    if (const auto* secret = std::get_if<Secret>(&value_)) return secret->reveal();
    return std::get<std::string>(value_);
  }
  bool sensitive() const { return std::holds_alternative<Secret>(value_); }

 private:
  std::string name_;
  std::variant<std::string, Secret> value_;
};

// One part of a multipart form (RFC 7578): a text field, or a file with a name and media type.
// Its bytes are its own, or borrowed from the caller (large recordings go out without a copy).
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string_view> borrowed;  // when set, sent instead of `data`
  std::optional<std::string> file_name;
  std::optional<std::string> media_type;

  std::string_view bytes() const { return borrowed ? *borrowed : std::string_view(data); }
};

// A file part. The media type must read as "type/subtype" with optional parameters; the error
// names what is wrong with it.
[[nodiscard]] Result<FormPart> file_part(std::string name, std::string bytes, std::string file_name,
                                         std::string_view media_type);
// The same over bytes that the caller keeps alive and unchanged until the request has been sent.
[[nodiscard]] Result<FormPart> borrowed_file_part(std::string name, std::string_view bytes,
                                                  std::string file_name,
                                                  std::string_view media_type);

// The parts of a multipart form, sent in the order they were added.
class MultipartForm {
 public:
  MultipartForm& text(std::string name, std::string value);
  MultipartForm& part(FormPart part);
  const std::vector<FormPart>& parts() const { return parts_; }

 private:
  std::vector<FormPart> parts_;
};

// A body sent as it is, with its media type (JSON, plain text or any bytes).
struct BytesBody {
  std::string bytes;
  std::string media_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::variant<std::monostate, BytesBody, MultipartForm> body;
  // The largest answer body to accept. A longer one (by its Content-Length, or as it streams in)
  // stops the transfer at once; the answer then carries `body_over_limit`.
  std::optional<std::size_t> max_body_bytes;

  static HttpRequest get(std::string url);
  static HttpRequest post(std::string url);
  HttpRequest& header(std::string name, std::string value);
  // "Authorization: Bearer {key}", marked sensitive.
  HttpRequest& bearer(const Secret& api_key);
  HttpRequest& json(std::string body);
  HttpRequest& text(std::string body);
  HttpRequest& bytes(std::string body, std::string media_type);
  HttpRequest& form(MultipartForm form);
  HttpRequest& limit_body(std::size_t max_bytes);
};

// The request as a debug line: method, address and header names with their values, sensitive
// values replaced by "[sensitive]"; bodies are summarised by size.
std::string describe(const HttpRequest& request);

// A body limit in words: "4 MiB", "64 KiB" or "1000 bytes".
std::string size_limit_text(std::size_t bytes);

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  // Set when the answer's headers arrived but reading the body failed (time limit, dropped
  // connection); `body` then holds whatever came before the failure.
  std::optional<std::string> body_error;
  // The body was longer than the request's `max_body_bytes`; `body_error` then reads "the answer
  // is larger than the 4 MiB limit" (naming the limit) and `body` holds less than the limit.
  bool body_over_limit = false;

  bool success() const { return status >= 200 && status <= 299; }
  // The whole body, or the reason it could not be read.
  [[nodiscard]] Result<std::string> text() const;
};

// "404 Not Found": the status code and its standard reason phrase ("<unknown status code>" for a
// code without one).
std::string status_text(std::uint16_t status);

class HttpClient {
 public:
  struct Options {
    // The total limit of one request: connecting, sending, waiting and reading the whole body.
    std::chrono::milliseconds timeout = std::chrono::seconds(300);
    // A PEM file of certificate authorities to trust instead of the system's (test servers).
    std::optional<std::filesystem::path> ca_file;
  };

  // The error is the underlying library's description of what could not be set up.
  [[nodiscard]] static Result<std::unique_ptr<HttpClient>> create(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and waits for the whole answer. Safe to call from many threads at once.
  // The error, when no answer arrived at all, is the transfer library's description of the
  // failure (connection, TLS, address, time limit).
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request);

  // Makes sure a connection to the host of `url` (scheme, host and port) is open and has carried
  // an exchange, so that a request soon after finds it ready: it reuses an idle live connection
  // or opens one, and asks the server the protocol's no-op question ("OPTIONS *", no credentials,
  // no body). Blocks until done; run it off the threads that cannot wait. Nothing is reported:
  // a failure leaves the client as it was, and the request then connects as it would have. While
  // one warm-up to a host runs, another to the same host returns at once, and a request to that
  // host waits for it rather than opening a second connection.
  void warm_connection(std::string_view url);
  // The same in two steps: the host is claimed now, so that a request made from here on waits
  // for the warm-up, and the returned work (to run on another thread) makes the connection;
  // none when a warm-up to the host is under way. Dropping the work unrun gives the claim up; the
  // client must outlive it.
  [[nodiscard]] std::function<void()> claim_warm_up(std::string_view url);

  // Keeps a connection to the host of `url` ready while a request is expected: nothing when the
  // last one is open and quiet (a look at its socket, no exchange), a warm-up when the server
  // closed it, began to, or there is none. For callers that look again now and then, since the
  // server closes an idle connection when its keep-alive ends.
  void keep_connection_warm(std::string_view url);

  const Options& options() const { return options_; }

 private:
  struct Shared;
  HttpClient(Options options, std::unique_ptr<Shared> shared);
  void warm_claimed(const std::string& origin);
  // The options every transfer of this client carries; false when one is refused.
  bool set_common_options(void* easy, std::chrono::milliseconds limit) const;

  Options options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kestrova::providers

#pragma once
// A local stand-in for the OpenAI and Groq HTTP services, for tests and benchmarks.
//
// It listens on 127.0.0.1 (HTTPS with a certificate made when it starts, or plain HTTP), records
// every request it receives and answers each one from a script:
//
//   FakeProviderServer server;                                   // HTTPS on a free port
//   server.set_reply("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":"hi"})"));
//   server.queue_reply("POST", "/v1/audio/transcriptions", Reply::json(404, "{}"));  // first one
//   ... point the client at server.base_url(), trusting server.ca_file() ...
//   std::vector<RecordedRequest> seen = server.requests();
//
// For each request the first queued reply of its method and path is used up; when none is queued
// the standing reply of set_reply answers; without either the server answers 501 with a body that
// says the path was not scripted. Replies can be delayed, can drop the connection before any
// answer, can never answer (until the server stops or release_waiting() is called) or can break
// off in the middle of the body; a streamed body of any size is never held whole, and the server
// tells how much of it reached the connection before the client hung up.
//
// It also counts the TCP connections it accepted, the TLS handshakes it completed and the
// "OPTIONS *" pings it answered, so tests can see whether the client reuses its connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::test_support {

// One scripted answer.
struct Reply {
  enum class Kind {
    Answer,          // status, headers and the whole body
    DropConnection,  // the request is read, then the connection is closed with no answer
    NeverAnswer,     // the request is read, then nothing is sent until the server stops
    BreakOffBody,  // status and headers promise more body than is sent, then the connection closes
    StreamBody,    // status, headers and `streamed_bytes` of filler written a chunk at a time
  };

  Kind kind = Kind::Answer;
  std::uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waited before the answer starts (also before a drop).
  std::chrono::milliseconds delay{0};
  // Held back until the test lets it go with release_held().
  bool held = false;
  // A StreamBody's length, never held in memory; `chunked` sends it without a Content-Length.
  std::size_t streamed_bytes = 0;
  bool chunked = false;

  static Reply json(std::uint16_t status, std::string body);
  static Reply text(std::uint16_t status, std::string body);
  static Reply drop_connection();
  static Reply never_answer();
  static Reply break_off_body(std::uint16_t status, std::string body_start);
  static Reply stream_body(std::uint16_t status, std::size_t bytes, bool chunked);
  Reply& after(std::chrono::milliseconds wait);
  Reply& held_until_released();
};

// One part of a multipart form as it arrived.
struct RecordedPart {
  std::string name;
  std::string file_name;     // empty when the part carried none
  std::string content_type;  // empty when the part carried none
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body byte for byte (empty for multipart forms, whose parts are below, in order).
  std::string body;
  std::vector<RecordedPart> parts;
  // The server's own time on the request: from its headers having been read to the answer being
  // handed to the connection (reading the body included, scripted delays and waits excluded).
  std::chrono::nanoseconds handling{0};

  // The first header of that name (case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
  // The contents of every part of that name, in order.
  std::vector<std::string> part_values(std::string_view name) const;
  // The names of all parts in order.
  std::vector<std::string> part_names() const;
};

class FakeProviderServer {
 public:
  enum class Transport { Https, Http };

  // How long an idle kept-alive connection stays open before the server closes it.
  static constexpr std::chrono::seconds default_keep_alive{30};

  explicit FakeProviderServer(Transport transport = Transport::Https,
                              std::chrono::seconds keep_alive = default_keep_alive);
  // Releases anything waiting, stops listening and joins the server's threads.
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  // "https://127.0.0.1:PORT" (or "http://..."), without a final slash.
  std::string base_url() const;
  std::uint16_t port() const;
  // The PEM file of the certificate authority that signed the server's certificate (HTTPS only;
  // an empty path for plain HTTP). It is deleted when the server goes.
  const std::filesystem::path& ca_file() const;

  // The standing reply for a method and path, replacing the earlier one.
  void set_reply(std::string_view method, std::string_view path, Reply reply);
  // A reply used up by the next request to that method and path, before the standing one.
  void queue_reply(std::string_view method, std::string_view path, Reply reply);
  // Ends every NeverAnswer wait now (the connection is then closed without an answer).
  void release_waiting();
  // Lets one held reply go: the one waiting longest, or else the next that arrives.
  void release_held();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  std::size_t request_count() const;
  // Waits until at least `count` requests were recorded; false when the time ran out first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();
  // Whether recorded requests keep their bodies and part contents (on by default); benchmarks
  // turn it off so that long runs keep their memory flat.
  void keep_contents(bool keep);

  // How many bytes the earliest unreported StreamBody got onto its connection, once it has
  // ended (fewer than all when the client hung up); none when the time ran out first.
  std::optional<std::size_t> next_stream_sent(std::chrono::milliseconds timeout);

  std::size_t connections_accepted() const;
  // "OPTIONS *" exchanges (the protocol's no-op, which the client uses to warm a connection);
  // answered 204 unless a reply is scripted for "OPTIONS" and "*", and kept out of requests().
  std::size_t server_pings() const;
  // Completed TLS handshakes, full and resumed; 0 for plain HTTP.
  std::size_t tls_handshakes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test_support

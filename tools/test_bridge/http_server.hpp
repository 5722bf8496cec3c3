#pragma once
// The test bridge's HTTP/1.1 server on 127.0.0.1: every connection is an asynchronous session of
// its own on one Asio thread, so a slow client or an open event stream never holds up another
// caller. A request's head must arrive whole within its size and time limits, and is judged
// before a single byte of its body is read; refusals close the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "http_request.hpp"

namespace kestrova::test_bridge::http {

struct Limits {
  // The request line and headers: a page's come to about a kilobyte.
  std::size_t head_bytes = 32 * 1024;
  // Twice the largest template the library serves, which a page may save back.
  std::size_t body_bytes = 8 * 1024 * 1024;
  // From the moment a connection waits for a request until its head and body are in (an idle
  // kept-alive connection is closed after it too).
  std::chrono::milliseconds request_time = std::chrono::seconds(20);
  // For each write to the client.
  std::chrono::milliseconds write_time = std::chrono::seconds(30);
  // Longer than any command takes; an answer that never comes ends the request with 504.
  std::chrono::milliseconds answer_time = std::chrono::minutes(10);
  // A stream with nothing to say sends a comment this often.
  std::chrono::milliseconds stream_keepalive = std::chrono::seconds(15);
  // Connections open at once; one more is answered 503 and closed.
  std::size_t connections = 256;
};

struct Request {
  RequestHead head;
  std::string body;
};

struct Response {
  int status = 200;
  std::string media_type;
  std::string body;
  std::vector<Field> headers;
};

// An answer with no body.
Response status_only(int status);

// Answers one request; callable from any thread, once. Later calls and calls after the server's
// own 504 are ignored.
using Reply = std::function<void(Response)>;

// An open text/event-stream answer.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues one frame ("event: …\ndata: …\n\n"); from any thread, in the order of the calls.
  virtual void send(std::string frame) = 0;
  // The client has gone or the server has stopped: frames are dropped.
  [[nodiscard]] virtual bool ended() const = 0;
};

struct Handlers {
  // Judges a request from its head alone, before its body is read: a status refuses it.
  std::function<std::optional<int>(const RequestHead&)> admit;
  // Whether the request is answered with an event stream instead of a response.
  std::function<bool(const RequestHead&)> wants_stream;
  std::function<void(const RequestHead&, std::shared_ptr<EventStream>)> open_stream;
  // A whole request, its body read.
  std::function<void(Request, Reply)> serve;
};

class Server {
 public:
  Server();
  // Same as stop().
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 (0 picks a free port) and listens; connections wait until serve().
  [[nodiscard]] Result<std::uint16_t> listen(std::uint16_t port);
  // Starts the server's thread.
  void serve(Handlers handlers, Limits limits);
  // Closes the listener and every connection (open streams end) and joins the thread; a reply
  // that comes later is dropped. Safe to call more than once.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::test_bridge::http

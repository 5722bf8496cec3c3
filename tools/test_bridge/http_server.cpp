#include "http_server.hpp"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <thread>

#include <fmt/format.h>

namespace kestrova::test_bridge::http {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view head_end = "\r\n\r\n";
// After its last answer a connection reads (and drops) what the client may still be sending, for
// a moment, so that closing it does not reset the connection before the client has read the answer.
constexpr auto linger_time = 2s;
constexpr std::size_t linger_bytes = 1024 * 1024;

std::string response_bytes(const Response& response, bool keep_alive) {
  std::vector<Field> headers = response.headers;
  if (!response.media_type.empty()) headers.push_back({"Content-Type", response.media_type});
  headers.push_back({"Content-Length", std::to_string(response.body.size())});
  if (!keep_alive) headers.push_back({"Connection", "close"});
  return response_head(response.status, headers) + response.body;
}

std::string stream_head() {
  return response_head(200, {{"Content-Type", "text/event-stream"},
                             {"Cache-Control", "no-store"},
                             {"Transfer-Encoding", "chunked"},
                             {"Connection", "close"}});
}

std::string chunk(std::string_view bytes) {
  return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
}

class Connection;

class StreamHandle final : public EventStream {
 public:
  StreamHandle(asio::any_io_executor executor, std::weak_ptr<Connection> connection)
      : executor_(std::move(executor)), connection_(std::move(connection)) {}

  void send(std::string frame) override;
  bool ended() const override { return ended_.load(); }
  void end() { ended_.store(true); }

 private:
  asio::any_io_executor executor_;
  std::weak_ptr<Connection> connection_;
  std::atomic<bool> ended_{false};
};

// One client connection. Everything here runs on the server's thread; only the replies and the
// stream's frames come from elsewhere, posted to it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Handlers& handlers, const Limits& limits)
      : socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        keepalive_(socket_.get_executor()),
        incoming_(limits.head_bytes),
        handlers_(handlers),
        limits_(limits) {}

  void start() { read_head(); }

  // Answers with the status alone and closes, whatever the client is still sending.
  void refuse(int status) {
    keep_alive_ = false;
    send(response_bytes(status_only(status), false), [this] { linger(); });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (stream_) stream_->end();
    std::error_code ignored;
    deadline_.cancel();
    keepalive_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void send_frame(std::string frame) {
    if (stream_) send(chunk(frame));
  }

 private:
  struct Outgoing {
    std::string bytes;
    // Runs once the bytes are written.
    std::function<void()> then;
  };

  void read_head() {
    if (closed_) return;
    arm(limits_.request_time, [this] { close(); });
    asio::async_read_until(
        socket_, incoming_, head_end,
        [self = shared_from_this()](const std::error_code& error, std::size_t size) {
          self->on_head(error, size);
        });
  }

  void on_head(const std::error_code& error, std::size_t size) {
    if (closed_) return;
    // The buffer filled up before the head ended.
    if (error == asio::error::not_found) return refuse(431);
    if (error) return close();
    const auto bytes = incoming_.data();
    const std::string text(
        asio::buffers_begin(bytes),
        asio::buffers_begin(bytes) + static_cast<std::ptrdiff_t>(size - head_end.size()));
    incoming_.consume(size);
    auto head = parse_head(text);
    if (!head) return refuse(400);
    if (auto refused = handlers_.admit(*head)) return refuse(*refused);
    if (head->chunked) return refuse(411);
    if (head->content_length.value_or(0) > limits_.body_bytes) return refuse(413);
    if (handlers_.wants_stream(*head)) return open_stream(*head);
    read_body(std::move(*head));
  }

  void read_body(RequestHead head) {
    auto request = std::make_shared<Request>();
    request->head = std::move(head);
    request->body.resize(static_cast<std::size_t>(request->head.content_length.value_or(0)));
    // Bytes that came with the head are the body's first.
    const std::size_t buffered = asio::buffer_copy(asio::buffer(request->body), incoming_.data());
    incoming_.consume(buffered);
    asio::async_read(
        socket_, asio::buffer(request->body) + buffered,
        [self = shared_from_this(), request](const std::error_code& error, std::size_t) {
          if (self->closed_) return;
          if (error) return self->close();
          self->serve(std::move(*request));
        });
  }

  void serve(Request request) {
    keep_alive_ = request.head.keeps_alive();
    const std::uint64_t number = ++requests_;
    arm(limits_.answer_time, [this, number] { answer(number, status_only(504)); });
    Reply reply = [self = shared_from_this(), number,
                   executor = socket_.get_executor()](Response response) {
      asio::post(executor, [self, number, response = std::move(response)]() mutable {
        self->answer(number, std::move(response));
      });
    };
    handlers_.serve(std::move(request), std::move(reply));
  }

  void answer(std::uint64_t number, Response response) {
    if (closed_ || number != requests_ || answered_ == number) return;
    answered_ = number;
    disarm();
    send(response_bytes(response, keep_alive_), [this] {
      if (keep_alive_) {
        read_head();
      } else {
        linger();
      }
    });
  }

  void open_stream(const RequestHead& head) {
    disarm();
    stream_ = std::make_shared<StreamHandle>(socket_.get_executor(), weak_from_this());
    send(stream_head());
    keep_stream_alive();
    watch_for_hangup();
    handlers_.open_stream(head, stream_);
  }

  void keep_stream_alive() {
    keepalive_.expires_after(limits_.stream_keepalive);
    keepalive_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (error || self->closed_) return;
      self->send_frame(": keepalive\n\n");
      self->keep_stream_alive();
    });
  }

  // A client sends nothing on its stream; what it does send is dropped, and its end ends the
  // stream at once.
  void watch_for_hangup() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](const std::error_code& error, std::size_t) {
                              if (self->closed_) return;
                              if (error) return self->close();
                              self->watch_for_hangup();
                            });
  }

  void linger() {
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(linger_time, [this] { close(); });
    discard();
  }

  void discard() {
    socket_.async_read_some(
        asio::buffer(scratch_),
        [self = shared_from_this()](const std::error_code& error, std::size_t size) {
          if (self->closed_) return;
          self->discarded_ += size;
          if (error || self->discarded_ > linger_bytes) return self->close();
          self->discard();
        });
  }

  void send(std::string bytes, std::function<void()> then = {}) {
    if (closed_) return;
    outgoing_.push_back({std::move(bytes), std::move(then)});
    pump();
  }

  void pump() {
    if (writing_ || outgoing_.empty() || closed_) return;
    writing_ = true;
    arm(limits_.write_time, [this] { close(); });
    asio::async_write(socket_, asio::buffer(outgoing_.front().bytes),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        self->writing_ = false;
                        if (self->closed_) return;
                        if (error) return self->close();
                        auto then = std::move(self->outgoing_.front().then);
                        self->outgoing_.pop_front();
                        self->disarm();
                        if (then) then();
                        self->pump();
                      });
  }

  // One deadline at a time: reading a request, waiting for its answer, writing, lingering.
  void arm(std::chrono::milliseconds limit, std::function<void()> on_expiry) {
    const std::uint64_t armed = ++deadlines_;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this(), armed,
                          on_expiry = std::move(on_expiry)](const std::error_code& error) {
      if (error || self->closed_ || armed != self->deadlines_) return;
      on_expiry();
    });
  }

  void disarm() {
    ++deadlines_;
    deadline_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer keepalive_;
  asio::streambuf incoming_;
  std::array<char, 4096> scratch_{};
  std::deque<Outgoing> outgoing_;
  const Handlers& handlers_;
  const Limits limits_;
  std::shared_ptr<StreamHandle> stream_;
  std::uint64_t deadlines_ = 0;
  std::uint64_t requests_ = 0;
  std::uint64_t answered_ = 0;
  std::size_t discarded_ = 0;
  bool keep_alive_ = true;
  bool writing_ = false;
  bool closed_ = false;
};

void StreamHandle::send(std::string frame) {
  if (ended()) return;
  asio::post(executor_, [connection = connection_, frame = std::move(frame)]() mutable {
    if (auto open = connection.lock()) open->send_frame(std::move(frame));
  });
}

}  // namespace

Response status_only(int status) {
  Response out;
  out.status = status;
  return out;
}

struct Server::State {
  // One thread runs every connection.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  Handlers handlers;
  Limits limits;
  // Only the server's thread touches the lists. Connections turned away for want of room hold
  // no room themselves while they linger.
  std::list<std::weak_ptr<Connection>> connections;
  std::list<std::weak_ptr<Connection>> turned_away;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](const std::error_code& error, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!error) take(std::move(socket));
      accept();
    });
  }

  void take(tcp::socket socket) {
    std::error_code ignored;
    // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ignored);
    const auto gone = [](const auto& connection) { return connection.expired(); };
    std::erase_if(connections, gone);
    std::erase_if(turned_away, gone);
    auto connection = std::make_shared<Connection>(std::move(socket), handlers, limits);
    if (connections.size() >= limits.connections) {
      turned_away.push_back(connection);
      connection->refuse(503);
    } else {
      connections.push_back(connection);
      connection->start();
    }
  }

  void close_all() {
    std::error_code ignored;
    acceptor.close(ignored);
    for (auto* list : {&connections, &turned_away}) {
      for (auto& connection : *list)
        if (auto open = connection.lock()) open->close();
      list->clear();
    }
  }
};

Server::Server() : state_(std::make_unique<State>()) {}

Server::~Server() {
  stop();
}

Result<std::uint16_t> Server::listen(std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto& acceptor = state_->acceptor;
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) {
    const auto bound = acceptor.local_endpoint(error);
    if (!error) return bound.port();
  }
  std::error_code ignored;
  acceptor.close(ignored);
  return fail(error.message());
}

void Server::serve(Handlers handlers, Limits limits) {
  state_->handlers = std::move(handlers);
  state_->limits = limits;
  state_->accept();
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

void Server::stop() {
  if (!state_->thread.joinable()) return;
  asio::post(state_->io, [state = state_.get()] { state->close_all(); });
  state_->thread.join();
}

}  // namespace kestrova::test_bridge::http

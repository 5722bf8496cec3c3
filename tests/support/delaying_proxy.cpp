#include "support/delaying_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrova::test_support {
namespace {

using Clock = std::chrono::steady_clock;

void no_delay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connect_local(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  no_delay(fd);
  return fd;
}

// One direction of one connection: a reader that stamps what arrives and a writer that passes it
// on once its time has come; an empty chunk is the close.
class Direction {
 public:
  Direction(int from, int to, std::chrono::milliseconds delay, const std::atomic<bool>& stopping)
      : from_(from), to_(to), delay_(delay), stopping_(stopping) {
    reader_ = std::thread([this] { read_loop(); });
    writer_ = std::thread([this] { write_loop(); });
  }
  ~Direction() {
    {
      std::lock_guard guard(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    reader_.join();
    writer_.join();
  }
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;

  [[nodiscard]] bool finished() const { return finished_; }

 private:
  void read_loop() {
    char buffer[64 * 1024];
    for (;;) {
      pollfd ready{from_, POLLIN, 0};
      if (poll(&ready, 1, 50) == 0) {
        if (stopping_ || ended_) break;
        continue;
      }
      const ssize_t got = read(from_, buffer, sizeof buffer);
      push(got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string());
      if (got <= 0) return;
    }
    push({});
  }
  void push(std::string chunk) {
    {
      std::lock_guard guard(mutex_);
      queue_.emplace_back(Clock::now() + delay_, std::move(chunk));
    }
    changed_.notify_all();
  }
  void write_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ended_.load() || !queue_.empty(); });
      if (queue_.empty()) return;
      const auto due = queue_.front().first;
      if (changed_.wait_until(lock, due, [&] { return ended_.load(); })) return;
      std::string chunk = std::move(queue_.front().second);
      queue_.pop_front();
      lock.unlock();
      if (chunk.empty()) {
        shutdown(to_, SHUT_WR);
        finished_ = true;
        return;
      }
      for (std::size_t sent = 0; sent < chunk.size();) {
        const ssize_t put = send(to_, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) {
          finished_ = true;
          return;
        }
        sent += static_cast<std::size_t>(put);
      }
      lock.lock();
    }
  }

  int from_;
  int to_;
  std::chrono::milliseconds delay_;
  const std::atomic<bool>& stopping_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<Clock::time_point, std::string>> queue_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> finished_{false};
  std::thread reader_;
  std::thread writer_;
};

struct Relay {
  Relay(int client_fd, int server_fd, std::chrono::milliseconds delay,
        const std::atomic<bool>& stopping)
      : client(client_fd),
        server(server_fd),
        outward(client_fd, server_fd, delay, stopping),
        inward(server_fd, client_fd, delay, stopping) {}
  ~Relay() {
    close(client);
    close(server);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int client;
  int server;
  Direction outward;
  Direction inward;
};

}  // namespace

struct DelayingProxy::Impl {
  std::uint16_t target = 0;
  std::chrono::milliseconds delay{0};
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::list<Relay> relays;
  std::thread acceptor;

  void accept_loop() {
    while (!stopping) {
      pollfd ready{listener, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      no_delay(client);
      const int server = connect_local(target);
      if (server < 0) {
        close(client);
        continue;
      }
      std::lock_guard guard(mutex);
      // Relays whose both directions have ended go when the next one comes.
      relays.remove_if(
          [](const Relay& relay) { return relay.outward.finished() && relay.inward.finished(); });
      relays.emplace_back(client, server, delay, stopping);
    }
  }
};

DelayingProxy::DelayingProxy(std::uint16_t target_port, std::chrono::milliseconds one_way)
    : impl_(std::make_unique<Impl>()) {
  impl_->target = target_port;
  impl_->delay = one_way;
  impl_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (impl_->listener < 0 ||
      bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listener, 16) != 0 ||
      getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("delaying proxy: cannot listen");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

DelayingProxy::~DelayingProxy() {
  impl_->stopping = true;
  impl_->acceptor.join();
  {
    std::lock_guard guard(impl_->mutex);
    impl_->relays.clear();
  }
  close(impl_->listener);
}

std::uint16_t DelayingProxy::port() const {
  return impl_->port;
}

}  // namespace kestrova::test_support

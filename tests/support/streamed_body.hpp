#pragma once
// Large answer bodies for the local test servers: filler bytes written a chunk at a time and never
// held whole, and a log of how many bytes each such answer got onto its connection before it
// ended — all of them, or fewer when the client hung up early.
// The servers that use it link cpp-httplib themselves.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::test_support {

class StreamLog {
 public:
  void ended(std::size_t sent) {
    const std::lock_guard lock(mutex_);
    ended_.push_back(sent);
    changed_.notify_all();
  }

  // The bytes the earliest unreported stream sent, once it has ended; none when the time ran out.
  std::optional<std::size_t> next_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !ended_.empty(); })) return std::nullopt;
    const std::size_t sent = ended_.front();
    ended_.pop_front();
    return sent;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> ended_;
};

enum class Framing {
  Length,   // announced up front by Content-Length
  Chunked,  // chunked, so the client learns the size only as the bytes arrive
};

// Makes the response `bytes` of "x"; the log hears how many went out when the response is done.
inline void stream_filler(httplib::Response& response, std::size_t bytes, Framing framing,
                          const std::string& media_type, std::shared_ptr<StreamLog> log) {
  auto sent = std::make_shared<std::size_t>(0);
  auto write_next = [sent, bytes, chunk = std::string(64 * 1024, 'x')](httplib::DataSink& sink) {
    const std::size_t length = std::min(chunk.size(), bytes - *sent);
    if (!sink.write(chunk.data(), length)) return false;
    *sent += length;
    return true;
  };
  auto report = [sent, log = std::move(log)](bool) { log->ended(*sent); };
  if (framing == Framing::Length) {
    response.set_content_provider(
        bytes, media_type,
        [write_next](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
          return write_next(sink);
        },
        std::move(report));
  } else {
    response.set_chunked_content_provider(
        media_type,
        [write_next, sent, bytes](std::size_t, httplib::DataSink& sink) mutable {
          if (*sent == bytes) {
            sink.done();
            return true;
          }
          return write_next(sink);
        },
        std::move(report));
  }
}

}  // namespace kestrova::test_support

#pragma once
// A plain-HTTP server on 127.0.0.1 that answers every request with the same raw bytes and then
// closes the connection, for answers no well-behaved server would give (a status line alone, half
// a header block):
//
//   RawReplyServer server("HTTP/1.1 200 OK\r\n");
//   ... send a request to server.base_url() + path ...
//
// Each request is read whole (its headers and a body of Content-Length bytes) before the reply
// goes out, so the client is never cut off while it is still sending.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova::test_support {

class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  // Stops listening and joins the server's thread.
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  // "http://127.0.0.1:PORT", without a final slash.
  [[nodiscard]] std::string base_url() const;
  // Requests read whole so far.
  [[nodiscard]] std::size_t requests_answered() const;

 private:
  void serve();
  void answer(int connection);

  std::string reply_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::size_t answered_ = 0;
  mutable std::mutex mutex_;
  std::thread thread_;
};

}  // namespace kestrova::test_support

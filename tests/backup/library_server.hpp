#pragma once
// A local template library and support endpoint over plain HTTP on 127.0.0.1: files served from a
// script, every request recorded, answers that stream many bytes or break off, and gates that
// hold an answer until the test opens them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::backup::testing {

// Holds the answers that pass it until opened; the test can wait for the first to arrive.
class Gate {
 public:
  // Called by the server: marks the arrival, then waits until the gate opens.
  void pass();
  // True once an answer is held at the gate; false when the time ran out first.
  bool wait_arrival(std::chrono::milliseconds timeout);
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

struct Answer {
  std::uint16_t status = 200;
  std::string body;
  // When set, the body is this many bytes of "x", streamed without being held in memory.
  std::size_t streamed_bytes = 0;
  // Streams them chunked, without a Content-Length.
  bool chunked = false;
  // Sends the status and half the body's promised length, then closes the connection.
  bool break_off = false;
  std::shared_ptr<Gate> gate;

  static Answer text(std::string body, std::uint16_t status = 200);
};

struct Request {
  std::string method;
  std::string path;    // percent-decoded, as the answers are keyed
  std::string target;  // as sent: "/library/templates/files/a%20b.txt"
  std::string body;
};

class LibraryServer {
 public:
  LibraryServer();
  // Opens every gate, stops listening and joins the server thread.
  ~LibraryServer();
  LibraryServer(const LibraryServer&) = delete;
  LibraryServer& operator=(const LibraryServer&) = delete;

  // "http://127.0.0.1:PORT/library/templates/" and "http://127.0.0.1:PORT/api/support".
  std::string base_url() const;
  std::string support_endpoint() const;
  static constexpr std::string_view catalog_path = "/library/templates/catalog.json";
  static constexpr std::string_view report_path = "/api/support/report";
  // "/library/templates/files/{file}".
  static std::string file_path(std::string_view file);

  // The answer to every request for the path (any method); unscripted paths answer 404.
  void serve(std::string path, Answer answer);

  std::vector<Request> requests() const;
  std::vector<std::string> paths() const;
  // How many bytes the earliest unreported streamed answer got onto its connection, once it has
  // ended; none when the time ran out first.
  std::optional<std::size_t> next_stream_sent(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::backup::testing

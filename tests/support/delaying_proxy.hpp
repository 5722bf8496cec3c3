#pragma once
// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each direction, so that a
// local server looks as far away as one across the internet:
//
//   DelayingProxy proxy(server.port(), std::chrono::milliseconds(25));   // a 50 ms round trip
//   ... point the client at "https://127.0.0.1:" + std::to_string(proxy.port()) ...
//
// A close by either side reaches the other after the same delay. TLS passes through untouched.

#include <chrono>
#include <cstdint>
#include <memory>

namespace kestrova::test_support {

class DelayingProxy {
 public:
  DelayingProxy(std::uint16_t target_port, std::chrono::milliseconds one_way);
  // Stops listening, closes every relayed connection and joins the threads.
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  [[nodiscard]] std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test_support

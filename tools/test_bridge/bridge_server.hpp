#pragma once
// The test bridge: a real application handle on the fake platform layers, with the embedded
// pages, POST /invoke and the GET /events stream served on 127.0.0.1 behind a token. Calls go
// through the same command router and dispatcher the desktop shell uses.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "http_server.hpp"
#include "providers/provider_state.hpp"
#include "shell/dispatcher.hpp"

namespace kestrova::test_bridge {

struct BridgeOptions {
  // Required on every request, as the "token" query parameter or the X-Kestrova-Token header.
  std::string token;
  // The home folder: the store's data folder and the Downloads folder are under it.
  std::filesystem::path home;
  // 0 picks a free port.
  std::uint16_t port = 0;
  providers::ApiHosts api_hosts;
  shell::Endpoints endpoints;
  std::string update_endpoint;
  // What one request may take: its size, its time, the connections open at once.
  http::Limits limits;
  // A chord route of the fake layer, bound to this chord (spec form); none leaves the Fn key.
  std::string hotkey_chord;
  // A chord another program holds on the fake desktop, which binding refuses.
  std::string hotkey_taken;
};

class TestBridge {
 public:
  explicit TestBridge(BridgeOptions options);
  // Stops serving, ends the event streams and the runtime, then the application.
  ~TestBridge();
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;

  // Binds 127.0.0.1 and serves from a thread of its own, each connection on its own.
  [[nodiscard]] Status start();
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT".
  std::string origin() const;
  void stop();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kestrova::test_bridge

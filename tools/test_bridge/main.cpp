// kestrova-test-bridge: the embedded pages and the program's commands over HTTP on 127.0.0.1, on
// the fake platform layers, for the browser tests and scripted checks. Never installed.
//
//   kestrova-test-bridge --token T --home DIR --fake [--port N] [--openai-base URL]
//       [--groq-base URL] [--library-base URL] [--support-endpoint URL] [--update-endpoint URL]
//       [--hotkey-chord SPEC] [--hotkey-taken SPEC]
//
// The first line on standard output is "listening on 127.0.0.1:PORT"; the bridge then serves
// until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bridge_server.hpp"
#include "common/product.hpp"

namespace {

using kestrova::test_bridge::BridgeOptions;

constexpr std::string_view usage =
    "usage: kestrova-test-bridge --token T --home DIR --fake [--port N] [--openai-base URL] "
    "[--groq-base URL] [--library-base URL] [--support-endpoint URL] [--update-endpoint URL] "
    "[--hotkey-chord SPEC] [--hotkey-taken SPEC]\n";

int refuse(std::string_view why) {
  fmt::print(stderr, "kestrova-test-bridge: {}\n{}", why, usage);
  return 2;
}

std::optional<std::uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> values;
  bool fake = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--fake") {
      fake = true;
      continue;
    }
    static constexpr std::string_view with_value[] = {"--token",
                                                      "--home",
                                                      "--port",
                                                      "--openai-base",
                                                      "--groq-base",
                                                      "--library-base",
                                                      "--support-endpoint",
                                                      "--update-endpoint",
                                                      "--hotkey-chord",
                                                      "--hotkey-taken"};
    bool known = false;
    for (auto name : with_value) known = known || name == flag;
    if (!known) return refuse(fmt::format("unknown option {}", flag));
    if (i + 1 >= argc) return refuse(fmt::format("{} needs a value", flag));
    values[std::string(flag)] = argv[++i];
  }
  if (!fake) return refuse("only the fake platform layers are built into the bridge: pass --fake");
  if (values["--token"].size() < 16) return refuse("--token must be at least 16 characters");
  if (values["--home"].empty()) return refuse("--home is required");

  BridgeOptions options;
  options.token = values["--token"];
  options.home = std::filesystem::absolute(values["--home"]);
  if (values.contains("--port")) {
    const auto port = parse_port(values["--port"]);
    if (!port) return refuse("--port must be a number from 0 to 65535");
    options.port = *port;
  }
  if (values.contains("--openai-base")) options.api_hosts.openai = values["--openai-base"];
  if (values.contains("--groq-base")) options.api_hosts.groq = values["--groq-base"];
  options.hotkey_chord = values["--hotkey-chord"];
  options.hotkey_taken = values["--hotkey-taken"];
  if (values.contains("--library-base")) options.endpoints.library_base = values["--library-base"];
  if (values.contains("--support-endpoint"))
    options.endpoints.support = values["--support-endpoint"];
  options.update_endpoint = values.contains("--update-endpoint")
                                ? values["--update-endpoint"]
                                : std::string(kestrova::product::update_endpoint);

  std::error_code error;
  // Like a desktop account, the home has its Downloads folder.
  std::filesystem::create_directories(options.home / "Downloads", error);
  if (error)
    return refuse(fmt::format("cannot create {}: {}", options.home.string(), error.message()));

  // Blocked before any thread starts, so every thread leaves the signals to sigwait.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kestrova::test_bridge::TestBridge bridge(std::move(options));
  if (auto started = bridge.start(); !started) {
    fmt::print(stderr, "kestrova-test-bridge: {}\n", started.error());
    return 1;
  }
  fmt::print("listening on 127.0.0.1:{}\n", bridge.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

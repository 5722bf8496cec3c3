#pragma once
// A store over the in-memory keychain and a temporary data folder, a local fake of both provider
// services, and a provider state pointed at it with a clock the test moves by hand.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/product.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "providers/provider_state.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/settings_store.hpp"
#include "store/store.hpp"
#include "support/fake_provider_server.hpp"

namespace kestrova::providers::testing {

namespace fs = std::filesystem;
using store::Provider;
using test_support::FakeProviderServer;
using test_support::RecordedRequest;
using test_support::Reply;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-providers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline constexpr std::int64_t start_seconds = 1'750'000'000;
inline constexpr std::string_view openai_key = "sk-openai-test-key-0123456789";
inline constexpr std::string_view groq_key = "gsk-groq-test-key-9876543210";

// The clock of the health table, moved by hand.
class ManualClock {
 public:
  ApiHealth::Clock function() {
    return [this] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis_.load()));
    };
  }
  void advance(std::chrono::milliseconds by) { millis_ += by.count(); }
  void set_seconds(std::int64_t seconds) { millis_ = seconds * 1000; }

 private:
  std::atomic<std::int64_t> millis_{start_seconds * 1000};
};

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() {
    ::unsetenv("OPENAI_API_KEY");
    std::ofstream(machine_id_file_) << "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n";
  }

  ProviderState::Options state_options(
      std::chrono::milliseconds timeout = std::chrono::seconds(300)) {
    ProviderState::Options options;
    options.api_hosts.openai = server_.base_url();
    options.api_hosts.groq = server_.base_url();
    options.http.ca_file = server_.ca_file();
    options.http.timeout = timeout;
    options.clock = clock_.function();
    return options;
  }

  void save_setting(std::string_view account, std::string_view value) {
    ASSERT_TRUE(store::save_key(store_, account, value).has_value()) << account;
  }
  void save_api_key(Provider provider, std::string_view key) {
    save_setting(store::api_key_account(provider), key);
  }
  void set_cleanup_mode(std::string_view mode) {
    ASSERT_TRUE(store::set_cleanup_mode(store_, mode).has_value()) << mode;
  }

  std::vector<std::string> log_lines() const {
    std::ifstream in(data_ / std::string(store::log_file_name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Lines start with "[seconds] ".
      const std::size_t close = line.find("] ");
      lines.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return lines;
  }

  // Declared first: the server outlives the client, which closes its connections first.
  FakeProviderServer server_;
  TempFolder temp_;
  fs::path data_ = temp_.path() / "data";
  fs::path machine_id_file_ = temp_.path() / "machine-id";
  platform::fake::FakeKeychain keychain_;
  platform::fake::FakeClipboard clipboard_;
  store::Store store_{store::Store::Options{keychain_, clipboard_, data_, machine_id_file_}};
  ManualClock clock_;
  ProviderState state_{state_options()};
};

// A RIFF/WAVE file of `seconds` of 16 kHz mono 16-bit samples (a quiet saw tooth).
inline std::vector<std::uint8_t> make_wav(double seconds) {
  const auto samples = static_cast<std::uint32_t>(seconds * 16000);
  const std::uint32_t data_bytes = samples * 2;
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + data_bytes);
  const auto put = [&](std::string_view text) { wav.insert(wav.end(), text.begin(), text.end()); };
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto put16 = [&](std::uint16_t v) {
    wav.push_back(static_cast<std::uint8_t>(v));
    wav.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  put("RIFF");
  put32(36 + data_bytes);
  put("WAVEfmt ");
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  put("data");
  put32(data_bytes);
  for (std::uint32_t i = 0; i < samples; ++i) put16(static_cast<std::uint16_t>((i % 200) * 40));
  return wav;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace kestrova::providers::testing

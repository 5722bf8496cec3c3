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
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"
#include "support/wav_file.hpp"

namespace kestrova::providers::testing {

namespace fs = std::filesystem;
using store::Provider;
using test_support::FakeProviderServer;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TempFolder;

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

// A failed HTTP status and what it must leave: its sentence and the issue recorded, if any.
struct FailedStatusCase {
  std::string_view name;
  Provider provider;
  std::uint16_t status;
  std::string_view body;
  std::string_view sentence;
  std::optional<ApiIssue> recorded;
};

class ProviderTest : public ::testing::Test {
 protected:
  // One request of the job under test, made through the given state.
  using Send = std::function<Result<std::string>(ProviderState&, Provider)>;
  using Route = std::string_view (*)(Provider);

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

  // The log's messages, without their time stamps.
  std::vector<std::string> log_lines() const {
    return test_support::log_messages(data_ / std::string(store::log_file_name));
  }

  // Each row against a fresh state: the status fails at once with its sentence, without a retry,
  // records its issue (or nothing) and leaves the first model chosen.
  void expect_failed_statuses(std::span<const FailedStatusCase> cases, ApiJob job, Route route,
                              const Send& send) {
    for (const FailedStatusCase& c : cases) {
      SCOPED_TRACE(c.name);
      ProviderState state(state_options());
      server_.clear_requests();
      server_.set_reply("POST", route(c.provider), Reply::json(c.status, std::string(c.body)));
      const Result<std::string> answer = send(state, c.provider);
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.sentence);
      EXPECT_EQ(server_.request_count(), 1u);
      const auto record = state.api_health().record(c.provider, job);
      EXPECT_EQ(record.has_value(), c.recorded.has_value());
      if (record && c.recorded) {
        EXPECT_EQ(record->issue, *c.recorded);
      }
      EXPECT_EQ(state.model_choice().chosen_model_index(c.provider, job), 0u);
    }
  }

  // A dropped connection and a server that never answers: the sentence starts with `prefix` and
  // says more, and neither the health table (holding `earlier`, if given) nor the model changes.
  void expect_no_answer_records_nothing(Provider provider, ApiJob job, Route route,
                                        std::string_view prefix, std::optional<ApiIssue> earlier,
                                        const Send& send) {
    const struct {
      std::string_view name;
      Reply reply;
    } cases[] = {
        {"dropped connection", Reply::drop_connection()},
        {"never answers", Reply::never_answer()},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ProviderState state(state_options(std::chrono::milliseconds(400)));
      if (earlier) state.api_health().note_api_issue(provider, job, *earlier);
      const auto before = state.api_health().snapshot();
      server_.set_reply("POST", route(provider), c.reply);
      const Result<std::string> answer = send(state, provider);
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
      EXPECT_GT(answer.error().size(), prefix.size());
      EXPECT_EQ(state.api_health().snapshot(), before);
      EXPECT_EQ(state.model_choice().chosen_model_index(provider, job), 0u);
      server_.release_waiting();
    }
  }

  // Declared first: the server outlives the client, which closes its connections first.
  FakeProviderServer server_;
  TempFolder temp_{"kestrova-providers"};
  fs::path data_ = temp_.path() / "data";
  fs::path machine_id_file_ = temp_.path() / "machine-id";
  platform::fake::FakeKeychain keychain_;
  platform::fake::FakeClipboard clipboard_;
  store::Store store_{store::Store::Options{keychain_, clipboard_, data_, machine_id_file_}};
  ManualClock clock_;
  ProviderState state_{state_options()};
};

// A recording of `seconds` of 16 kHz mono samples (a quiet saw tooth).
inline std::vector<std::uint8_t> make_wav(double seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((i % 200) * 40);
  return test_support::mono_wav(samples);
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace kestrova::providers::testing

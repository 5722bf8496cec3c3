#pragma once
// The engine fixture with a local fake of both provider services, keys, settings and user data
// helpers, and readers for what the services were asked.

#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "engine_fixture.hpp"
#include "providers/formatting.hpp"
#include "providers/models.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/vocabulary.hpp"
#include "support/fake_provider_server.hpp"
#include "support/provider_answers.hpp"

namespace kestrova::dictation::testing {

using test_support::FakeProviderServer;
using test_support::RecordedRequest;
using test_support::Reply;

using test_support::chat_json;
using test_support::groq_chat;
using test_support::groq_speech;
using test_support::openai_chat;
using test_support::openai_speech;
using test_support::transcript_json;

// The system and user texts of a chat request.
struct ChatTexts {
  std::string system;
  std::string user;
};
inline ChatTexts chat_texts(const RecordedRequest& request) {
  ChatTexts out;
  auto parsed = json::parse(request.body);
  if (!parsed) return out;
  const auto* messages = parsed->find("messages");
  if (messages == nullptr || messages->as_array() == nullptr) return out;
  for (const auto& message : *messages->as_array()) {
    const auto* role = message.find("role");
    const auto* content = message.find("content");
    if (role == nullptr || content == nullptr || !role->as_string() || !content->as_string())
      continue;
    (*role->as_string() == "system" ? out.system : out.user) = *content->as_string();
  }
  return out;
}

struct ServerHolder {
  explicit ServerHolder(std::chrono::seconds keep_alive)
      : server(FakeProviderServer::Transport::Http, keep_alive) {}
  FakeProviderServer server;
};

inline providers::ProviderState::Options options_for(const FakeProviderServer& server) {
  providers::ProviderState::Options options;
  options.api_hosts = {server.base_url(), server.base_url()};
  return options;
}

class PipelineTest : public ServerHolder, public EngineTest {
 protected:
  static constexpr std::string_view groq_key = "gsk-groq-test-key-9876543210";
  static constexpr std::string_view openai_key = "sk-openai-test-key-0123456789";

  explicit PipelineTest(Timings timings = test_timings(),
                        std::chrono::seconds keep_alive = FakeProviderServer::default_keep_alive)
      : ServerHolder(keep_alive), EngineTest(timings, options_for(server)) {
    ::unsetenv("OPENAI_API_KEY");
  }

  void set_key(store::Provider provider, std::string_view key) {
    ASSERT_TRUE(store::save_api_key(store_, provider.id(), key));
  }
  void set_mode(std::string_view mode) { ASSERT_TRUE(store::set_cleanup_mode(store_, mode)); }
  void set_display(bool on) { ASSERT_TRUE(store::set_result_display(store_, on)); }
  void set_provider(std::string_view id) { ASSERT_TRUE(providers::set_provider(store_, id)); }
  void add_snippet(std::string_view trigger, std::string_view expansion) {
    ASSERT_TRUE(store::save_snippet(store_, trigger, expansion));
  }

  void hear(std::string_view speech_path, std::string_view transcript) {
    server.set_reply("POST", speech_path, Reply::json(200, transcript_json(transcript)));
  }
  void answer(std::string_view chat_path, std::string_view content) {
    server.set_reply("POST", chat_path, Reply::json(200, chat_json(content)));
  }

  // Starts the microphone and waits until its second of tone and the start's late panel
  // placements have all arrived, then clears the records of the start so that a test sees only
  // the pipeline.
  void record() {
    wait_until_idle();  // an earlier run's panel call is behind us
    const auto panel_calls = panels_.panel().calls().size() + panel_calls_of_a_start;
    const auto before = audio_->samples_delivered();
    ASSERT_TRUE(start_recording(app_));
    ASSERT_TRUE(audio_->wait_for_samples(before + 16000, wait_limit));
    EXPECT_EQ(audio_->samples_delivered(), before + 16000);
    wait_for_panel_calls(panel_calls);
    shell_.clear_records();
    panels_.panel().clear();
    clear_log();
  }

  std::vector<ChatTexts> chats(std::string_view path) const {
    std::vector<ChatTexts> out;
    for (const auto& request : server.requests_to(path)) out.push_back(chat_texts(request));
    return out;
  }
  // The paths of the requests, in the order the server saw them.
  std::vector<std::string> request_paths() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) out.push_back(request.path);
    return out;
  }

  // What a successful run logs around its middle part.
  static std::vector<std::string> run_log(std::vector<std::string> middle) {
    std::vector<std::string> lines = {"pipeline: waiting for lock", "pipeline: lock acquired",
                                      "audio captured: 32044 bytes"};
    lines.insert(lines.end(), middle.begin(), middle.end());
    return lines;
  }
};

inline std::vector<std::string> status_events(std::vector<std::string_view> statuses) {
  std::vector<std::string> out;
  for (auto s : statuses) out.push_back(fmt::format("recording-status {}", json::quote(s)));
  return out;
}

}  // namespace kestrova::dictation::testing

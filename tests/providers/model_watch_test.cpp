#include "providers/model_watch.hpp"

#include <gtest/gtest.h>

#include "provider_fixture.hpp"
#include "providers/transcription.hpp"

namespace kestrova::providers::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view openai_models_path = "/v1/models";
constexpr std::string_view groq_models_path = "/openai/v1/models";

std::string model_list_body(const std::vector<std::string_view>& ids) {
  std::string body = R"({"object":"list","data":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) body += ",";
    body += R"({"id":)" + json::quote(ids[i]) + R"(,"object":"model","owned_by":"x"})";
  }
  return body + "]}";
}

class ModelWatchTest : public ProviderTest {
 protected:
  std::size_t index(Provider provider, ApiJob job) const {
    return state_.model_choice().chosen_model_index(provider, job);
  }
  std::optional<ApiIssue> issue(Provider provider, ApiJob job) const {
    const auto record = state_.api_health().record(provider, job);
    return record ? std::optional<ApiIssue>(record->issue) : std::nullopt;
  }
};

TEST_F(ModelWatchTest, OnlyProvidersWithAKeyAreAsked) {
  save_api_key(Provider::Groq, groq_key);
  server_.set_reply("GET", groq_models_path,
                    Reply::json(200, model_list_body({"whisper-large-v3", "openai/gpt-oss-120b"})));
  verify_models_exist(state_, store_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, groq_models_path);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(groq_key));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ModelWatchTest, WithoutKeysNothingIsAsked) {
  verify_models_exist(state_, store_);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ModelWatchTest, BothProvidersAreCheckedOpenAiFirst) {
  save_api_key(Provider::OpenAI, openai_key);
  save_api_key(Provider::Groq, groq_key);
  server_.set_reply("GET", openai_models_path,
                    Reply::json(200, model_list_body({"gpt-transcribe", "gpt-4o-mini"})));
  server_.set_reply("GET", groq_models_path,
                    Reply::json(200, model_list_body({"whisper-large-v3", "openai/gpt-oss-120b"})));
  verify_models_exist(state_, store_);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, openai_models_path);
  EXPECT_EQ(requests[1].path, groq_models_path);
}

struct ListCase {
  std::string_view name;
  Provider provider;
  Reply reply;
  // Positions (Transcribe, Format) after the check, starting from the steps below.
  std::size_t steps_before;
  std::size_t transcribe_after;
  std::size_t format_after;
  std::optional<ApiIssue> transcribe_issue;
  std::optional<ApiIssue> format_issue;
  std::vector<std::string> log;
};

TEST_F(ModelWatchTest, TheTablesFollowTheOfferedModels) {
  const ListCase cases[] = {
      {"OpenAI retired its preferred speech model",
       Provider::OpenAI,
       Reply::json(200, model_list_body({"whisper-1", "gpt-4o-mini", "gpt-4.1-mini"})),
       0,
       1,
       0,
       std::nullopt,
       std::nullopt,
       {"OpenAI has retired gpt-transcribe; using whisper-1 instead"}},
      {"Groq offers both speech models again",
       Provider::Groq,
       Reply::json(200, model_list_body(
                            {"whisper-large-v3-turbo", "whisper-large-v3", "openai/gpt-oss-20b"})),
       1,
       0,
       1,
       std::nullopt,
       std::nullopt,
       {"Groq has retired openai/gpt-oss-120b; using openai/gpt-oss-20b instead"}},
      {"Groq offers only its last cleanup model",
       Provider::Groq,
       Reply::json(200, model_list_body({"whisper-large-v3", "qwen/qwen3.8-27b"})),
       0,
       0,
       2,
       std::nullopt,
       std::nullopt,
       {"Groq has retired openai/gpt-oss-120b; using qwen/qwen3.8-27b instead"}},
      {"no speech model left",
       Provider::Groq,
       Reply::json(200, model_list_body({"llama-guard", "openai/gpt-oss-120b"})),
       1,
       1,
       0,
       ApiIssue::Unavailable,
       std::nullopt,
       {"Groq no longer offers any model Kestrova can use for Transcribe"}},
      {"no cleanup model left",
       Provider::OpenAI,
       Reply::json(200, model_list_body({"gpt-transcribe", "dall-e-3"})),
       0,
       0,
       0,
       std::nullopt,
       ApiIssue::Unavailable,
       {"OpenAI no longer offers any model Kestrova can use for Format"}},
      {"names differing in case do not match",
       Provider::OpenAI,
       Reply::json(200, model_list_body({"Whisper-1", "GPT-4O-MINI", "gpt-4.1-mini"})),
       0,
       0,
       1,
       ApiIssue::Unavailable,
       std::nullopt,
       {"OpenAI no longer offers any model Kestrova can use for Transcribe",
        "OpenAI has retired gpt-4o-mini; using gpt-4.1-mini instead"}},
      {"empty data",
       Provider::Groq,
       Reply::json(200, R"({"data":[]})"),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
      {"elements without a text id",
       Provider::Groq,
       Reply::json(200, R"({"data":[{"name":"whisper-large-v3"},{"id":7},"x",null]})"),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
      {"data not an array",
       Provider::Groq,
       Reply::json(200, R"({"data":{"id":"whisper-1"}})"),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
      {"not JSON",
       Provider::Groq,
       Reply::text(200, "<html>"),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
      {"401 is skipped",
       Provider::Groq,
       Reply::json(401, R"({"error":"bad key"})"),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
      {"500 is skipped",
       Provider::Groq,
       Reply::json(500, "decommissioned"),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
      {"dropped connection is skipped",
       Provider::Groq,
       Reply::drop_connection(),
       1,
       1,
       1,
       std::nullopt,
       std::nullopt,
       {}},
  };
  for (const ListCase& c : cases) {
    ProviderState state(state_options());
    keychain_.lose(product::identifier, "openai_api_key");
    keychain_.lose(product::identifier, "groq_api_key");
    std::filesystem::remove(data_ / "settings-mirror.json");
    std::filesystem::remove(data_ / std::string(store::log_file_name));
    save_api_key(c.provider, c.provider == Provider::Groq ? groq_key : openai_key);
    for (std::size_t i = 0; i < c.steps_before; ++i) {
      (void)state.model_choice().step_past_retired_model(c.provider, ApiJob::Transcribe);
      (void)state.model_choice().step_past_retired_model(c.provider, ApiJob::Format);
    }
    server_.set_reply("GET", c.provider == Provider::Groq ? groq_models_path : openai_models_path,
                      c.reply);

    verify_models_exist(state, store_);

    EXPECT_EQ(state.model_choice().chosen_model_index(c.provider, ApiJob::Transcribe),
              c.transcribe_after)
        << c.name;
    EXPECT_EQ(state.model_choice().chosen_model_index(c.provider, ApiJob::Format), c.format_after)
        << c.name;
    const auto transcribe = state.api_health().record(c.provider, ApiJob::Transcribe);
    const auto format = state.api_health().record(c.provider, ApiJob::Format);
    EXPECT_EQ(transcribe ? std::optional(transcribe->issue) : std::nullopt, c.transcribe_issue)
        << c.name;
    EXPECT_EQ(format ? std::optional(format->issue) : std::nullopt, c.format_issue) << c.name;
    EXPECT_EQ(log_lines(), c.log) << c.name;
  }
}

TEST_F(ModelWatchTest, AFoundModelClearsADictationsRecordAndALaterRequestUsesIt) {
  save_api_key(Provider::OpenAI, openai_key);
  state_.api_health().note_api_issue(Provider::OpenAI, ApiJob::Transcribe, ApiIssue::RateLimited);
  state_.api_health().note_api_issue(Provider::OpenAI, ApiJob::Format, ApiIssue::RateLimited);
  server_.set_reply("GET", openai_models_path,
                    Reply::json(200, model_list_body({"whisper-1", "gpt-5-mini"})));
  verify_models_exist(state_, store_);
  EXPECT_FALSE(issue(Provider::OpenAI, ApiJob::Transcribe).has_value());
  EXPECT_FALSE(issue(Provider::OpenAI, ApiJob::Format).has_value());
  EXPECT_EQ(index(Provider::OpenAI, ApiJob::Format), 2u);

  server_.set_reply("POST", "/v1/audio/transcriptions", Reply::json(200, R"({"text":"ok"})"));
  const auto wav = make_wav(0.1);
  ASSERT_TRUE(
      transcribe_with_fallback(state_, store_, wav, Provider::OpenAI, Secret(openai_key), {}));
  const auto speech = server_.requests_to("/v1/audio/transcriptions");
  ASSERT_EQ(speech.size(), 1u);
  EXPECT_EQ(speech[0].parts[0].content, "whisper-1");
}

TEST_F(ModelWatchTest, AFormatRecordOfTheWatchCoolsTheProvider) {
  save_api_key(Provider::Groq, groq_key);
  server_.set_reply("GET", groq_models_path,
                    Reply::json(200, model_list_body({"whisper-large-v3"})));
  verify_models_exist(state_, store_);
  EXPECT_TRUE(state_.api_health().provider_cooling(Provider::Groq));
  clock_.advance(1800s);
  EXPECT_FALSE(state_.api_health().provider_cooling(Provider::Groq));
}

TEST_F(ModelWatchTest, TheWatchChecksAfterTheFirstWaitAndThenAgainEachInterval) {
  save_api_key(Provider::Groq, groq_key);
  server_.set_reply(
      "GET", groq_models_path,
      Reply::json(200, model_list_body({"whisper-large-v3-turbo", "qwen/qwen3.8-27b"})));
  Runtime runtime(2, 1);
  start_model_watch(runtime, store_, state_, ModelWatchTimings{30ms, 60ms});
  ASSERT_TRUE(server_.wait_for_requests(3, 10s));
  runtime.shutdown();
  EXPECT_EQ(index(Provider::Groq, ApiJob::Transcribe), 1u);
  EXPECT_EQ(index(Provider::Groq, ApiJob::Format), 2u);
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Groq has retired whisper-large-v3; using whisper-large-v3-turbo instead");
  EXPECT_EQ(lines[1], "Groq has retired openai/gpt-oss-120b; using qwen/qwen3.8-27b instead");
}

TEST_F(ModelWatchTest, TheDefaultTimingsAreTwentySecondsThenADay) {
  const ModelWatchTimings timings;
  EXPECT_EQ(timings.first_check, std::chrono::seconds(20));
  EXPECT_EQ(timings.interval, std::chrono::seconds(86'400));
}

}  // namespace
}  // namespace kestrova::providers::testing

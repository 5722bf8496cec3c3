// A failure's kind, not the words of its sentence, decides whether a retired model is stepped past
// and what the health table counts: answers whose sentences quote the retired-model phrase without
// the model being retired are taken at their kind.

#include "providers/failed_answers.hpp"

#include <gtest/gtest.h>

#include "provider_fixture.hpp"
#include "providers/formatting.hpp"
#include "providers/transcription.hpp"
#include "support/resident_memory.hpp"

namespace kestrova::providers::testing {
namespace {

std::string quoted_phrase() {
  return fmt::format("\"{}\"", retired_model_phrase);
}

struct KindCase {
  std::string_view name;
  ApiJob job;
  std::uint16_t status;
  std::string body;
  std::string_view sentence_start;
  std::size_t requests;  // one per model tried
  unsigned model_after;  // the job's position in the model-choice table afterwards
  std::optional<ApiIssue> recorded;
};

class FailedAnswerKindTest : public ProviderTest {
 protected:
  Result<std::string> send(ProviderState& state, ApiJob job) {
    if (job == ApiJob::Transcribe) {
      return transcribe_with_fallback(state, store_, wav_, Provider::OpenAI, Secret(openai_key),
                                      {});
    }
    return format_text_with_fallback(state, store_, "hello there", std::nullopt, Provider::OpenAI,
                                     Secret(openai_key));
  }

  std::vector<std::uint8_t> wav_ = make_wav(0.2);
};

TEST_F(FailedAnswerKindTest, TheKindDecidesTheStepAndTheCount) {
  const KindCase cases[] = {
      {"speech: a success whose body is the phrase as a string", ApiJob::Transcribe, 200,
       quoted_phrase(), "Transcription response was invalid: invalid type: string", 1, 0,
       std::nullopt},
      {"speech: a server error whose body is the phrase", ApiJob::Transcribe, 503,
       std::string(retired_model_phrase),
       "Transcription request failed with HTTP status 503 Service Unavailable.", 1, 0,
       std::nullopt},
      {"speech: a retired model", ApiJob::Transcribe, 404, "{}",
       "Transcription failed: the provider has switched off the model Kestrova asked for", 2, 1,
       ApiIssue::Unavailable},
      {"chat: a success whose body is the phrase as a string", ApiJob::Format, 200, quoted_phrase(),
       "Formatting response was invalid: invalid type: string", 1, 0, std::nullopt},
      {"chat: choices of the wrong type quoting the phrase", ApiJob::Format, 200,
       fmt::format(R"({{"choices":{}}})", quoted_phrase()), "Formatting response was invalid: ", 1,
       0, std::nullopt},
      {"chat: a refused key whose body names a retired model", ApiJob::Format, 401,
       "model decommissioned", "Your OpenAI key was not accepted — check it in AI & API.", 1, 0,
       ApiIssue::KeyRejected},
      {"chat: a retired model by its body", ApiJob::Format, 500, "model_decommissioned",
       "Formatting failed: the provider has switched off the model Kestrova asked for", 3, 2,
       ApiIssue::Unavailable},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderState state(state_options());
    server_.clear_requests();
    const std::string_view path =
        c.job == ApiJob::Transcribe ? "/v1/audio/transcriptions" : "/v1/chat/completions";
    server_.set_reply("POST", path, Reply::json(c.status, c.body));
    const Result<std::string> answer = send(state, c.job);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(c.sentence_start)) << answer.error();
    EXPECT_EQ(server_.request_count(), c.requests);
    EXPECT_EQ(state.model_choice().chosen_model_index(Provider::OpenAI, c.job), c.model_after);
    const auto record = state.api_health().record(Provider::OpenAI, c.job);
    EXPECT_EQ(record.has_value(), c.recorded.has_value());
    if (record && c.recorded) {
      EXPECT_EQ(record->issue, *c.recorded);
    }
  }
}

// An answer far past the clients' limit is refused with the invalid-answer sentence, counts as no
// issue, and is read no further than the limit: the memory the process holds at its peak during
// the request stays within 64 MB of where it started, and the server could not get it all out.
TEST_F(FailedAnswerKindTest, AHundredMegabyteAnswerIsRefusedUnreadAndUncounted) {
  constexpr std::size_t hundred_megabytes = 100'000'000;
  constexpr std::size_t allowed_growth = 64'000'000;
  struct Case {
    std::string_view name;
    ApiJob job;
    std::uint16_t status;
    bool chunked;  // else announced by its length
    std::string_view sentence;
    std::optional<ApiIssue> recorded;
  };
  const Case cases[] = {
      {"speech, streamed", ApiJob::Transcribe, 200, true,
       "Transcription response was invalid: the answer is larger than the 16 MiB limit",
       std::nullopt},
      {"speech, by its length", ApiJob::Transcribe, 200, false,
       "Transcription response was invalid: the answer is larger than the 16 MiB limit",
       std::nullopt},
      {"chat, streamed", ApiJob::Format, 200, true,
       "Formatting response was invalid: the answer is larger than the 16 MiB limit", std::nullopt},
      // A failed status still counts; its body is unreadable, so it reads as empty.
      {"chat, rate limited and streamed", ApiJob::Format, 429, true,
       "Formatting request failed with HTTP status 429 Too Many Requests.", ApiIssue::RateLimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderState state(state_options());
    const std::string_view path =
        c.job == ApiJob::Transcribe ? "/v1/audio/transcriptions" : "/v1/chat/completions";
    server_.set_reply("POST", path, Reply::stream_body(c.status, hundred_megabytes, c.chunked));
    const auto memory = test_support::MemoryGrowth::start();
    ASSERT_TRUE(memory.has_value());

    const Result<std::string> answer = send(state, c.job);

    const std::size_t growth = memory->peak_growth();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.sentence);
    EXPECT_LT(growth, allowed_growth);
    const auto sent = server_.next_stream_sent(std::chrono::seconds(30));
    ASSERT_TRUE(sent.has_value());
    EXPECT_LT(*sent, hundred_megabytes);
    const auto record = state.api_health().record(Provider::OpenAI, c.job);
    EXPECT_EQ(record.has_value(), c.recorded.has_value());
    if (record && c.recorded) {
      EXPECT_EQ(record->issue, *c.recorded);
    }
    EXPECT_EQ(state.model_choice().chosen_model_index(Provider::OpenAI, c.job), 0u);
  }
}

}  // namespace
}  // namespace kestrova::providers::testing

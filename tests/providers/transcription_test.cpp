#include "providers/transcription.hpp"

#include <gtest/gtest.h>

#include "provider_fixture.hpp"
#include "store/hints.hpp"
#include "support/raw_reply_server.hpp"

namespace kestrova::providers::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view openai_speech_path = "/v1/audio/transcriptions";
constexpr std::string_view groq_speech_path = "/openai/v1/audio/transcriptions";

std::string_view speech_route(Provider provider) {
  return provider == Provider::Groq ? groq_speech_path : openai_speech_path;
}

std::vector<std::string> builtins() {
  return {store::builtin_hint_terms.begin(), store::builtin_hint_terms.end()};
}

class TranscriptionTest : public ProviderTest {
 protected:
  Result<std::string> run(Provider provider, std::span<const std::string> hints = {}) {
    return transcribe_with_fallback(state_, store_, wav_, provider,
                                    Secret(provider == Provider::Groq ? groq_key : openai_key),
                                    hints);
  }
  std::vector<RecordedRequest> sent(Provider provider) const {
    return server_.requests_to(speech_route(provider));
  }
  // The request through a state of the test's own, with any key.
  Send transcribe_on() {
    return [this](ProviderState& state, Provider provider) {
      return transcribe_with_fallback(state, store_, wav_, provider, Secret("key"), {});
    };
  }
  std::optional<HealthRecord> record(Provider provider) const {
    return state_.api_health().record(provider, ApiJob::Transcribe);
  }

  std::vector<std::uint8_t> wav_ = make_wav(0.5);
};

TEST_F(TranscriptionTest, OpenAiRequestCarriesModelFileAndKeywordsInOrder) {
  server_.set_reply("POST", openai_speech_path, Reply::json(200, R"({"text":"  Hello there.\n"})"));
  auto transcript = run(Provider::OpenAI);
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(*transcript, "Hello there.");

  const auto requests = sent(Provider::OpenAI);
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(openai_key));
  std::vector<std::string> names = {"model", "file"};
  names.insert(names.end(), 13, "keywords[]");
  EXPECT_EQ(request.part_names(), names);
  EXPECT_EQ(request.parts[0].content, "gpt-transcribe");
  EXPECT_EQ(request.parts[1].file_name, "audio.wav");
  EXPECT_EQ(request.parts[1].content_type, "audio/wav");
  EXPECT_EQ(request.parts[1].content, as_text(wav_));
  EXPECT_EQ(request.part_values("keywords[]"), builtins());
}

TEST_F(TranscriptionTest, GroqRequestCarriesOnePromptBuiltFromTheHintList) {
  server_.set_reply("POST", groq_speech_path, Reply::json(200, R"({"text":"ok"})"));
  const std::vector<std::string> hints = {"Zyrtec", "metoprolol"};
  ASSERT_TRUE(run(Provider::Groq, hints).has_value());

  const auto requests = sent(Provider::Groq);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(groq_key));
  EXPECT_EQ(requests[0].part_names(), (std::vector<std::string>{"model", "file", "prompt"}));
  EXPECT_EQ(requests[0].parts[0].content, "whisper-large-v3");
  std::vector<std::string> terms = builtins();
  terms.insert(terms.end(), hints.begin(), hints.end());
  EXPECT_EQ(requests[0].part_values("prompt"),
            std::vector<std::string>{store::stt_hint_prompt(std::span<const std::string>(terms))});
  EXPECT_TRUE(
      requests[0].part_values("prompt")[0].starts_with("Terms that may appear: Kestrova, "));
}

TEST_F(TranscriptionTest, GroqWithoutHintsStillSendsThePromptOfTheBuiltInTerms) {
  server_.set_reply("POST", groq_speech_path, Reply::json(200, R"({"text":"ok"})"));
  save_setting("groq_stt_mode", "fastest");
  ASSERT_TRUE(run(Provider::Groq).has_value());
  const auto requests = sent(Provider::Groq);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].content, "whisper-large-v3-turbo");
  const std::vector<std::string> terms = builtins();
  EXPECT_EQ(requests[0].part_values("prompt")[0],
            store::stt_hint_prompt(std::span<const std::string>(terms)));
}

TEST(HintList, CallerHintsJoinUnlessAnEarlierEntryMatchesIgnoringAsciiCase) {
  struct Case {
    std::string_view name;
    std::vector<std::string> hints;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"built-in in small letters", {"github"}, {}},
      {"built-in in capitals", {"NEW LINE"}, {}},
      {"built-in with a trailing blank stays", {"GitHub "}, {"GitHub "}},
      {"repeat of an earlier hint", {"Zyrtec", "ZYRTEC", "zyrtec"}, {"Zyrtec"}},
      {"non-ASCII case is not folded",
       {"\xC3\x89"
        "clair",
        "\xC3\xA9"
        "clair"},
       {"\xC3\x89"
        "clair",
        "\xC3\xA9"
        "clair"}},
      {"empty hint once", {"", ""}, {""}},
      {"order kept", {"b", "a", "B"}, {"b", "a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = builtins();
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(hint_list(c.hints), expected) << c.name;
  }
}

TEST_F(TranscriptionTest, SixHundredHintsGiveExactlyFiveHundredKeywords) {
  server_.set_reply("POST", openai_speech_path, Reply::json(200, R"({"text":"ok"})"));
  std::vector<std::string> hints;
  for (int i = 0; i < 600; ++i) hints.push_back("term" + std::to_string(i));
  ASSERT_TRUE(run(Provider::OpenAI, hints).has_value());
  const auto requests = sent(Provider::OpenAI);
  ASSERT_EQ(requests.size(), 1u);
  const auto keywords = requests[0].part_values("keywords[]");
  ASSERT_EQ(keywords.size(), 500u);
  std::vector<std::string> expected = builtins();
  expected.insert(expected.end(), hints.begin(), hints.begin() + 487);
  EXPECT_EQ(keywords, expected);
}

TEST_F(TranscriptionTest, FailedStatusesGiveTheirSentencesWithoutRetry) {
  const FailedStatusCase cases[] = {
      {"429 rate limit", Provider::OpenAI, 429, R"({"error":"slow down"})",
       "Transcription request failed with HTTP status 429 Too Many Requests.",
       ApiIssue::RateLimited},
      {"429 quota", Provider::Groq, 429, "You exceeded your current quota",
       "Transcription request failed with HTTP status 429 Too Many Requests.",
       ApiIssue::OutOfCredit},
      {"401", Provider::OpenAI, 401, "{}",
       "Your OpenAI key was not accepted — check it in AI & API.", ApiIssue::KeyRejected},
      {"401 Groq", Provider::Groq, 401, "{}",
       "Your Groq key was not accepted — check it in AI & API.", ApiIssue::KeyRejected},
      {"402", Provider::OpenAI, 402, "",
       "Transcription request failed with HTTP status 402 Payment Required.",
       ApiIssue::OutOfCredit},
      {"403", Provider::OpenAI, 403, "forbidden",
       "Transcription request failed with HTTP status 403 Forbidden.", std::nullopt},
      {"500", Provider::Groq, 500, "oops",
       "Transcription request failed with HTTP status 500 Internal Server Error.", std::nullopt},
  };
  expect_failed_statuses(cases, ApiJob::Transcribe, speech_route, transcribe_on());
}

TEST_F(TranscriptionTest, ARetiredOpenAiModelIsSteppedPastOnceThenTheSentenceStands) {
  server_.set_reply("POST", openai_speech_path, Reply::json(404, R"({"error":"model_not_found"})"));
  auto transcript = run(Provider::OpenAI);
  ASSERT_FALSE(transcript.has_value());
  EXPECT_EQ(transcript.error(),
            "Transcription failed: the provider has switched off the model Kestrova asked for "
            "(whisper-1).");
  const auto requests = sent(Provider::OpenAI);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].parts[0].content, "gpt-transcribe");
  EXPECT_EQ(requests[1].parts[0].content, "whisper-1");
  // The retry sends the same recording again.
  EXPECT_EQ(requests[1].parts[1].content, as_text(wav_));
  ASSERT_TRUE(record(Provider::OpenAI).has_value());
  EXPECT_EQ(record(Provider::OpenAI)->issue, ApiIssue::Unavailable);
  EXPECT_EQ(state_.model_choice().chosen_model_index(Provider::OpenAI, ApiJob::Transcribe), 1u);
}

TEST_F(TranscriptionTest, ARetryThatSucceedsClearsTheRecord) {
  server_.queue_reply("POST", openai_speech_path, Reply::json(500, "model was decommissioned"));
  server_.set_reply("POST", openai_speech_path, Reply::json(200, R"({"text":"second time"})"));
  auto transcript = run(Provider::OpenAI);
  ASSERT_TRUE(transcript.has_value()) << transcript.error();
  EXPECT_EQ(*transcript, "second time");
  EXPECT_EQ(sent(Provider::OpenAI).size(), 2u);
  EXPECT_FALSE(record(Provider::OpenAI).has_value());
}

TEST_F(TranscriptionTest, GroqFastestSendsTheTurboModelTwiceOnRetiredAnswers) {
  save_setting("groq_stt_mode", "fastest");
  server_.set_reply("POST", groq_speech_path, Reply::json(404, "{}"));
  auto transcript = run(Provider::Groq);
  ASSERT_FALSE(transcript.has_value());
  EXPECT_EQ(transcript.error(),
            "Transcription failed: the provider has switched off the model Kestrova asked for "
            "(whisper-large-v3-turbo).");
  const auto requests = sent(Provider::Groq);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].parts[0].content, "whisper-large-v3-turbo");
  EXPECT_EQ(requests[1].parts[0].content, "whisper-large-v3-turbo");
}

TEST_F(TranscriptionTest, AnAlreadySteppedListSendsOnlyOnce) {
  ASSERT_TRUE(state_.model_choice().step_past_retired_model(Provider::OpenAI, ApiJob::Transcribe));
  server_.set_reply("POST", openai_speech_path, Reply::json(404, "{}"));
  auto transcript = run(Provider::OpenAI);
  ASSERT_FALSE(transcript.has_value());
  EXPECT_EQ(sent(Provider::OpenAI).size(), 1u);
  EXPECT_EQ(sent(Provider::OpenAI)[0].parts[0].content, "whisper-1");
}

TEST_F(TranscriptionTest, SuccessAnswersAreReadAsWhisperResponses) {
  struct Case {
    std::string_view name;
    Reply reply;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"blank text", Reply::json(200, R"({"text":" \n\t "})"),
       fail("No speech was detected — try speaking a little louder.")},
      {"missing text", Reply::json(200, R"({"duration":1.5})"),
       fail("Transcription response was invalid: missing field `text` at line 1 column 16")},
      {"text null", Reply::json(200, R"({"text":null})"),
       fail("Transcription response was invalid: invalid type: null, expected a string at line 1 "
            "column 12")},
      {"not JSON", Reply::text(200, "<html>"),
       fail("Transcription response was invalid: expected value at line 1 column 1")},
      {"a string instead of the record", Reply::json(200, R"("hello")"),
       fail("Transcription response was invalid: invalid type: string \"hello\", expected struct "
            "WhisperResponse at line 1 column 7")},
      {"record as an array", Reply::json(200, R"(["from an array"])"), "from an array"},
      {"other keys ignored", Reply::json(200, R"({"task":"x","text":"kept","words":[]})"), "kept"},
      {"status 201 counts", Reply::json(201, R"({"text":"created"})"), "created"},
  };
  for (const Case& c : cases) {
    ProviderState state(state_options());
    state.api_health().note_api_issue(Provider::OpenAI, ApiJob::Transcribe, ApiIssue::RateLimited);
    server_.set_reply("POST", openai_speech_path, c.reply);
    auto transcript =
        transcribe_with_fallback(state, store_, wav_, Provider::OpenAI, Secret("k"), {});
    EXPECT_EQ(transcript, c.expected) << c.name;
    // Any success status removes the earlier record before the body is read.
    EXPECT_FALSE(state.api_health().record(Provider::OpenAI, ApiJob::Transcribe).has_value())
        << c.name;
  }
}

TEST_F(TranscriptionTest, ABodyThatBreaksOffIsAnInvalidResponse) {
  server_.set_reply("POST", openai_speech_path, Reply::break_off_body(200, R"({"text":"hel)"));
  auto transcript = run(Provider::OpenAI);
  ASSERT_FALSE(transcript.has_value());
  EXPECT_TRUE(transcript.error().starts_with("Transcription response was invalid: "))
      << transcript.error();
}

TEST_F(TranscriptionTest, NoAnswerRecordsNothing) {
  expect_no_answer_records_nothing(Provider::Groq, ApiJob::Transcribe, speech_route,
                                   "Transcription request failed: ", ApiIssue::OutOfCredit,
                                   transcribe_on());
}

// Raw replies, each followed by a closed connection. Only a reply whose header block ended is an
// answer; any other is a failed request that leaves the health table as it was.
TEST_F(TranscriptionTest, OnlyACompleteHeaderBlockIsAnAnswer) {
  constexpr std::string_view failed = "Transcription request failed: ";
  struct Case {
    std::string_view name;
    std::string reply;
    // The whole result, or for a failed request only the start of its sentence.
    Result<std::string> expected;
    bool health_kept;
  };
  const Case cases[] = {
      {"status line only", "HTTP/1.1 200 OK\r\n", fail(std::string(failed)), true},
      {"bare status line without its line end", "HTTP/1.1 401", fail(std::string(failed)), true},
      {"half a header", "HTTP/1.1 200 OK\r\nContent-Type: appl", fail(std::string(failed)), true},
      {"headers without the blank line", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n",
       fail(std::string(failed)), true},
      {"headers then close", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n",
       fail("Transcription response was invalid: EOF while parsing a value at line 1 column 0"),
       false},
      {"rejection with complete headers", "HTTP/1.1 401 Unauthorized\r\n\r\n",
       fail("Your OpenAI key was not accepted \u2014 check it in AI & API."), false},
      {"full reply",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
       R"({"text":"hi"})",
       "hi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RawReplyServer raw(c.reply);
    ProviderState::Options options;
    options.api_hosts.openai = raw.base_url();
    options.http.timeout = 30s;
    options.clock = clock_.function();
    ProviderState state(options);
    state.api_health().note_api_issue(Provider::OpenAI, ApiJob::Transcribe, ApiIssue::OutOfCredit);
    const auto before = state.api_health().snapshot();

    const auto transcript =
        transcribe_with_fallback(state, store_, wav_, Provider::OpenAI, Secret("key"), {});

    EXPECT_EQ(raw.requests_answered(), 1u);
    ASSERT_EQ(transcript.has_value(), c.expected.has_value())
        << (transcript ? *transcript : transcript.error());
    if (!c.expected) {
      EXPECT_TRUE(transcript.error().starts_with(c.expected.error())) << transcript.error();
      EXPECT_GT(transcript.error().size(), failed.size());
    } else {
      EXPECT_EQ(*transcript, *c.expected);
    }
    if (c.health_kept) {
      EXPECT_EQ(state.api_health().snapshot(), before);
    } else {
      EXPECT_NE(state.api_health().snapshot(), before);
    }
  }
}

}  // namespace
}  // namespace kestrova::providers::testing

#include "dictation/warm_up.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <utility>

#include "pipeline_fixture.hpp"

namespace kestrova::dictation {
namespace {

using platform::fake::FakeKeychain;
using store::Provider;
using test_support::FakeProviderServer;
using test_support::wait_limit;
using test_support::wait_until;
using testing::groq_chat;
using testing::groq_speech;
using testing::openai_chat;
using testing::openai_speech;
using testing::PipelineTest;
using testing::Reply;

class WarmUp : public PipelineTest {};

TEST_F(WarmUp, ARecordingStartWarmsTheConnectionTheSpeechRequestThenUses) {
  struct Case {
    const char* name;
    const char* provider;
    std::string_view speech;
    std::string_view chat;
  };
  const Case cases[] = {
      {"OpenAI", "openai", openai_speech, openai_chat},
      {"Groq", "groq", groq_speech, groq_chat},
  };
  set_key(Provider::OpenAI, openai_key);
  set_key(Provider::Groq, groq_key);
  set_mode("polished");
  for (const Case& c : cases) {
    set_provider(c.provider);
    hear(c.speech, "hello there");
    answer(c.chat, "Hello there.");
    const std::size_t pings = server.server_pings();
    record();
    ASSERT_TRUE(wait_until([&] { return server.server_pings() == pings + 1; })) << c.name;
    // The first warm-up opened the client's only connection; every later one found it alive.
    EXPECT_EQ(server.connections_accepted(), 1u) << c.name;

    auto result = run_pipeline();
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(server.requests_to(c.speech).size(), 1u) << c.name;
    EXPECT_EQ(server.connections_accepted(), 1u) << c.name;
    // Speech and chat share the host here, so the transcript warms nothing more.
    EXPECT_EQ(server.server_pings(), pings + 1) << c.name;
    server.clear_requests();
  }
}

TEST_F(WarmUp, AFailingWarmUpLeavesTheDictationAsItWas) {
  // The speech host refuses the no-op question; the dictation goes on as before.
  set_key(Provider::OpenAI, openai_key);
  set_mode("exact");
  server.set_reply("OPTIONS", "*", Reply::drop_connection());
  hear(openai_speech, "hello there");
  record();
  auto result = run_pipeline();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "hello there");
  EXPECT_EQ(server.requests_to(openai_speech).size(), 1u);
}

// A provider whose keep-alive (a second) ends while the user still speaks; the connection is
// looked at every 20 ms.
class WarmUpLongRecording : public PipelineTest {
 protected:
  WarmUpLongRecording() : PipelineTest(checked_often(), std::chrono::seconds(1)) {}
  static Timings checked_often() {
    Timings timings = testing::test_timings();
    timings.connection_check = std::chrono::milliseconds(20);
    return timings;
  }
};

TEST_F(WarmUpLongRecording, TheSpeechRequestFindsOpenWhatTheServerClosedMeanwhile) {
  set_key(Provider::OpenAI, openai_key);
  set_mode("exact");
  hear(openai_speech, "hello there");
  record();
  // The server closed the connection warmed at the start; a new one was opened and warmed.
  ASSERT_TRUE(wait_until([&] { return server.connections_accepted() == 2; }));
  ASSERT_TRUE(wait_until([&] { return server.server_pings() == 2; }));

  auto result = run_pipeline();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "hello there");
  // The speech request went out on the connection opened again.
  EXPECT_EQ(server.connections_accepted(), 2u);
}

// Each provider on a server of its own, as the real services are on hosts of their own.
struct TwoServers {
  FakeProviderServer openai{FakeProviderServer::Transport::Http};
  FakeProviderServer groq{FakeProviderServer::Transport::Http};
};

class WarmUpTwoHosts : public TwoServers, public testing::EngineTest {
 protected:
  WarmUpTwoHosts() : EngineTest(testing::test_timings(), two_hosts()) {}

  providers::ProviderState::Options two_hosts() const {
    providers::ProviderState::Options options;
    options.api_hosts = {openai.base_url(), groq.base_url()};
    return options;
  }
};

TEST_F(WarmUpTwoHosts, TheTranscriptWarmsTheChatHostOnlyWhenItIsAnother) {
  struct Case {
    const char* name;
    bool openai_cooling;  // the formatting then starts on Groq
    std::size_t groq_pings;
  };
  const Case cases[] = {
      {"formatting on the speech host", false, 0},
      {"formatting on the other host", true, 1},
  };
  ASSERT_TRUE(store::save_api_key(store_, "openai", "sk-openai-test-key-0123456789"));
  ASSERT_TRUE(store::save_api_key(store_, "groq", "gsk-groq-test-key-9876543210"));
  ASSERT_TRUE(store::set_cleanup_mode(store_, "polished"));
  ASSERT_TRUE(providers::set_provider(store_, "openai"));
  openai.set_reply("POST", openai_speech, Reply::json(200, test_support::transcript_json("hi")));
  openai.set_reply("POST", openai_chat, Reply::json(200, test_support::chat_json("Hi.")));
  groq.set_reply("POST", groq_chat, Reply::json(200, test_support::chat_json("Hi.")));
  for (const Case& c : cases) {
    if (c.openai_cooling) {
      providers_.api_health().note_api_issue(Provider::OpenAI, providers::ApiJob::Format,
                                             providers::ApiIssue::RateLimited);
    }
    const std::size_t groq_connections = groq.connections_accepted();
    const auto samples_before = audio_->samples_delivered();
    ASSERT_TRUE(start_recording(app_)) << c.name;
    ASSERT_TRUE(wait_until([&] { return openai.server_pings() >= 1; })) << c.name;
    // The tone must be in before the stop, or the run hears silence.
    ASSERT_TRUE(audio_->wait_for_samples(samples_before + 16000, testing::wait_limit)) << c.name;
    auto result = run_pipeline();
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    EXPECT_EQ(groq.server_pings(), c.groq_pings) << c.name;
    EXPECT_EQ(groq.requests_to(groq_chat).size(), c.groq_pings) << c.name;
    // The chat request went out on the warmed connection.
    EXPECT_EQ(groq.connections_accepted() - groq_connections, c.groq_pings) << c.name;
    wait_until_idle();
  }
}

// The keychain items a dictation reads, with the thread of each read. Its hook holds it: the
// warm-up may go on reading after the test has seen what it waits for.
struct KeychainReads : std::enable_shared_from_this<KeychainReads> {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>> items;
  std::set<std::thread::id> threads;

  FakeKeychain::CallHook hook() {
    return [self = shared_from_this()](const FakeKeychain::Call& call) {
      if (call.kind != FakeKeychain::Call::Get) return;
      std::lock_guard guard(self->mutex);
      self->items.emplace(call.service, call.account);
      self->threads.insert(std::this_thread::get_id());
    };
  }
  std::set<std::pair<std::string, std::string>> taken() {
    std::lock_guard guard(mutex);
    return std::exchange(items, {});
  }
};

TEST_F(WarmUp, StartUpReadsOffTheMainThreadWhatADictationReads) {
  set_key(Provider::OpenAI, openai_key);
  set_mode("polished");
  add_snippet("sign off", "Best regards");
  hear(openai_speech, "hello there");
  answer(openai_chat, "Hello there.");

  auto reads = std::make_shared<KeychainReads>();
  keychain_.set_call_hook(reads->hook());
  record();
  ASSERT_TRUE(run_pipeline().has_value());
  const auto dictation_reads = reads->taken();
  ASSERT_FALSE(dictation_reads.empty());

  // The main thread only hands the work on: it is back before the first read is let through.
  std::promise<void> main_returned;
  auto returned = main_returned.get_future().share();
  keychain_.set_call_hook([returned, hook = reads->hook()](const FakeKeychain::Call& call) {
    hook(call);
    EXPECT_EQ(returned.wait_for(wait_limit), std::future_status::ready);
  });
  ASSERT_TRUE(shell_.post_to_main([&] {
    warm_up_for_dictation(app_);
    main_returned.set_value();
  }));
  ASSERT_EQ(returned.wait_for(wait_limit), std::future_status::ready);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard guard(reads->mutex);
    return std::includes(reads->items.begin(), reads->items.end(), dictation_reads.begin(),
                         dictation_reads.end());
  })) << "the warm-up leaves out a read the dictation makes";
  wait_until_idle();
  std::lock_guard guard(reads->mutex);
  EXPECT_FALSE(reads->threads.contains(shell_.main_thread_id()));
}

}  // namespace
}  // namespace kestrova::dictation

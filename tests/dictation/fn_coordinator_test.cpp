#include "dictation/fn_coordinator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "pipeline_fixture.hpp"
#include "support/thread_names.hpp"

namespace kestrova::dictation {
namespace {

using test_support::has_thread;

using namespace std::chrono_literals;
using store::Provider;
using testing::groq_chat;
using testing::groq_speech;
using testing::PipelineTest;

const std::string claimed_line = "finish_recording: session already claimed, ignoring";
const std::string starting_line = "finish_recording: starting pipeline";

// The watchdog's periods, scaled down (270 s becomes 400 ms, 30 s becomes 300 ms) with room left
// for a loaded machine.
Timings watchdog_timings() {
  auto timings = testing::test_timings();
  timings.fn_warning = 400ms;
  timings.fn_final = 300ms;
  return timings;
}

class Coordinator : public PipelineTest {
 protected:
  Coordinator() : PipelineTest(watchdog_timings()) {
    set_key(Provider::Groq, groq_key);
    hear(groq_speech, "held to talk");
    answer(groq_chat, "Held to talk.");
    auto [sender, receiver] = make_fn_edge_channel();
    sender_ = std::move(sender);
    auto thread = start_fn_coordinator(app_, std::move(receiver));
    EXPECT_TRUE(thread);
    if (thread) thread_ = std::move(*thread);
  }
  ~Coordinator() override {
    sender_.close();
    if (thread_.joinable()) thread_.join();
  }

  void press() { ASSERT_TRUE(sender_.send(FnEdge::Pressed)); }
  void release() { ASSERT_TRUE(sender_.send(FnEdge::Released)); }

  // Waits until the log holds the line `count` times.
  bool wait_for_log(std::string_view line, std::size_t count = 1,
                    std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto log = log_messages();
      if (static_cast<std::size_t>(std::count(log.begin(), log.end(), line)) >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The coordinator counts the session only after the start has logged and reported.
  bool wait_for_session(std::uint64_t session) {
    for (int i = 0; i < 2000; ++i) {
      if (app_.state().fn_session.load() == session && !app_.state().fn_session_claimed.load()) {
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::size_t log_count(std::string_view line) const {
    auto log = log_messages();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
  }

  FnEdgeSender sender_;
  std::thread thread_;
};


TEST_F(Coordinator, RunsOnANamedThreadThatEndsWithTheChannel) {
  // The thread names itself first thing; give it the moment it needs to start.
  for (int i = 0; i < 1000 && !has_thread("kestrova-fn-coo"); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(has_thread("kestrova-fn-coo"));
  sender_.close();
  thread_.join();
  EXPECT_FALSE(has_thread("kestrova-fn-coo"));
}

TEST_F(Coordinator, ReleaseWithoutASessionIsOnlyLogged) {
  release();
  ASSERT_TRUE(wait_for_log(claimed_line));
  EXPECT_EQ(log_messages(), std::vector<std::string>{claimed_line});
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Coordinator, PressThenReleaseDictates) {
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  ASSERT_TRUE(wait_for_session(1));
  for (int i = 0; i < 500 && audio_->samples_delivered() < 16000; ++i)
    std::this_thread::sleep_for(2ms);
  release();
  ASSERT_TRUE(shell_.wait_for_event("recording-status", 4));
  ASSERT_TRUE(wait_for_log("paste: done \u2014 dictation complete"));
  EXPECT_TRUE(app_.state().fn_session_claimed.load());
  EXPECT_EQ(clipboard_.writes().back(), "Held to talk.");
  auto log = log_messages();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "recording started");
  EXPECT_EQ(log[1], starting_line);
  EXPECT_EQ(log[2], "pipeline: waiting for lock");
  // Released before the warning: the watchdog finds its session claimed and does nothing.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(shell_.payloads("recording-ending").empty());
  EXPECT_EQ(log_count(starting_line), 1u);
  EXPECT_EQ(log_count(claimed_line), 0u);
}

TEST_F(Coordinator, PressWhileHeldMovesTheSessionOnAndOnlyTheNewestWatchdogActs) {
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  std::this_thread::sleep_for(100ms);
  press();  // the first watchdog is due 300 ms from now, the second 400 ms
  ASSERT_TRUE(wait_for_log("recording started", 2));
  ASSERT_TRUE(wait_for_session(2));
  EXPECT_EQ(audio_->plays(), 1u) << "no second microphone stream";
  EXPECT_EQ(shell_.payloads("recording-status").size(), 2u);

  // The stale first watchdog sends nothing; the second warns, then finishes the recording.
  ASSERT_TRUE(shell_.wait_for_event("recording-ending", 1, 5s));
  ASSERT_TRUE(wait_for_log(starting_line));
  EXPECT_EQ(shell_.payloads("recording-ending"), std::vector<std::string>{"30"});
  ASSERT_TRUE(wait_for_log("paste: done \u2014 dictation complete"));

  // The late release finds the session already finished.
  release();
  ASSERT_TRUE(wait_for_log(claimed_line));
  EXPECT_EQ(log_count(starting_line), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shell_.payloads("recording-ending").size(), 1u);
}

TEST_F(Coordinator, WatchdogWarnsAndFinishesAHoldThatGoesOnTooLong) {
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  ASSERT_TRUE(shell_.wait_for_event("recording-ending", 1, 5s));
  EXPECT_FALSE(app_.state().fn_session_claimed.load()) << "the warning finishes nothing yet";
  // recording…, transcribing…, formatting…, done
  ASSERT_TRUE(shell_.wait_for_event("recording-status", 4));
  auto events = event_list();
  // recording…, ending, transcribing…, formatting…, result, done
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1], "recording-ending 30");
  release();
  ASSERT_TRUE(wait_for_log(claimed_line));
  EXPECT_EQ(log_count(starting_line), 1u);
}

TEST_F(Coordinator, ReleaseBetweenWarningAndFinishFinishesNormally) {
  press();
  ASSERT_TRUE(shell_.wait_for_event("recording-ending", 1, 5s));
  release();
  ASSERT_TRUE(wait_for_log("paste: done \u2014 dictation complete"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log_count(starting_line), 1u);
  EXPECT_EQ(log_count(claimed_line), 0u) << "the watchdog found the session claimed and kept quiet";
}

TEST_F(Coordinator, PressWhileThePipelineRunsIsRefusedThroughEmitError) {
  auto permit = app_.state().pipeline_lock.try_acquire();
  press();
  const std::string sentence = "Kestrova is still processing the previous recording.";
  ASSERT_TRUE(shell_.wait_for_event("recording-error"));
  EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{json::quote(sentence)});
  EXPECT_EQ(stderr_lines(), std::vector<std::string>{sentence + "\n"});
  EXPECT_EQ(app_.state().fn_session.load(), 0u);
  EXPECT_TRUE(app_.state().fn_session_claimed.load());
  release();
  ASSERT_TRUE(wait_for_log(claimed_line));
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"ERROR: " + sentence, claimed_line}));
  settle();
  EXPECT_EQ(panels_.panel().calls(),
            std::vector<platform::fake::FakePanel::Call>{platform::fake::FakePanel::Call::Hide});
}

TEST_F(Coordinator, FailedDictationGoesToEmitError) {
  server.set_reply("POST", groq_speech, testing::Reply::json(401, "{}"));
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  for (int i = 0; i < 500 && audio_->samples_delivered() < 16000; ++i)
    std::this_thread::sleep_for(2ms);
  release();
  const std::string sentence = "Your Groq key was not accepted \u2014 check it in AI & API.";
  ASSERT_TRUE(shell_.wait_for_event("recording-error"));
  EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{json::quote(sentence)});
  ASSERT_TRUE(wait_for_log("ERROR: " + sentence));
  EXPECT_TRUE(shell_.payloads("recording-result").empty());
}

TEST_F(Coordinator, MicrophoneFailureOnPressIsReported) {
  audio_->set_device_present(false);
  press();
  ASSERT_TRUE(shell_.wait_for_event("recording-error"));
  const std::string sentence =
      "No default microphone was found. Check Microphone permission and try again.";
  ASSERT_TRUE(wait_for_log("ERROR: " + sentence));
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"recording FAILED to start: " + sentence,
                                                      "ERROR: " + sentence}));
  EXPECT_EQ(app_.state().fn_session.load(), 0u);
}

TEST_F(Coordinator, ReleaseAndWatchdogFinishClaimOnce) {
  // Many rounds of a finish racing a release: exactly one of them starts the pipeline each time.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto& state = app_.state();
    state.fn_session_claimed.store(false);
    std::thread a([this] { finish_recording(app_); });
    std::thread b([this] { finish_recording(app_); });
    a.join();
    b.join();
  }
  ASSERT_TRUE(wait_for_log(starting_line, 20));
  ASSERT_TRUE(wait_for_log(claimed_line, 20));
  EXPECT_EQ(log_count(starting_line), 20u);
  EXPECT_EQ(log_count(claimed_line), 20u);
  // Let the twenty pipeline runs (all without audio) end before the fixture goes.
  ASSERT_TRUE(wait_for_log("pipeline: lock acquired", 20));
  std::this_thread::sleep_for(100ms);
  settle();
}

}  // namespace
}  // namespace kestrova::dictation

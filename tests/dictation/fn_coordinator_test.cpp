#include "dictation/fn_coordinator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline_fixture.hpp"
#include "support/thread_names.hpp"
#include "support/wait.hpp"

namespace kestrova::dictation {
namespace {

using test_support::has_thread;
using test_support::wait_limit;
using test_support::wait_until;

using namespace std::chrono_literals;
using store::Provider;
using testing::groq_chat;
using testing::groq_speech;
using testing::PipelineTest;

const std::string claimed_line = "finish_recording: session already claimed, ignoring";
const std::string starting_line = "finish_recording: starting pipeline";

// The watchdog's periods, scaled down (270 s becomes 2 s, 30 s becomes 1 s) yet far longer than
// any step a test takes between a press and its release, however loaded the machine.
Timings watchdog_timings() {
  auto timings = testing::test_timings();
  timings.fn_warning = 2s;
  timings.fn_final = 1s;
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
  bool wait_for_log(std::string_view line, std::size_t count = 1) {
    return wait_until([&] { return log_count(line) >= count; });
  }
  // The coordinator counts the session only after the start has logged and reported.
  bool wait_for_session(std::uint64_t session) {
    return wait_until([&] {
      return app_.state().fn_session.load() == session && !app_.state().fn_session_claimed.load();
    });
  }
  // Waits until the microphone has delivered its second of tone.
  void wait_for_the_recording() { ASSERT_TRUE(audio_->wait_for_samples(16000)); }

  // Returns once every runtime timer due within `span` from now has run: a timer of the test's
  // own, due after them, has fired, and then all the workers were seen free at once. A test that
  // expects a timer to do nothing checks after this.
  void pass_runtime_time(std::chrono::milliseconds span) {
    struct Meeting {
      std::mutex mutex;
      std::condition_variable changed;
      bool fired = false;
      std::size_t arrived = 0;
      bool called_off = false;
    };
    auto meeting = std::make_shared<Meeting>();
    auto signal = [meeting](auto change) {
      {
        std::lock_guard guard(meeting->mutex);
        change(*meeting);
      }
      meeting->changed.notify_all();
    };
    (void)runtime_.after(span, [signal] { signal([](Meeting& m) { m.fired = true; }); });
    std::unique_lock guard(meeting->mutex);
    ASSERT_TRUE(meeting->changed.wait_for(guard, span + wait_limit, [&] { return meeting->fired; }))
        << "the test's timer never fired";
    guard.unlock();
    for (std::size_t i = 0; i < runtime_workers; ++i) {
      runtime_.spawn([meeting, signal] {
        signal([](Meeting& m) { ++m.arrived; });
        std::unique_lock held(meeting->mutex);
        meeting->changed.wait(
            held, [&] { return meeting->arrived == runtime_workers || meeting->called_off; });
      });
    }
    guard.lock();
    const bool met = meeting->changed.wait_for(guard, wait_limit,
                                               [&] { return meeting->arrived == runtime_workers; });
    meeting->called_off = true;
    guard.unlock();
    meeting->changed.notify_all();
    ASSERT_TRUE(met) << "the runtime's workers never were free at once";
  }

  std::size_t log_count(std::string_view line) const {
    auto log = log_messages();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
  }

  FnEdgeSender sender_;
  std::thread thread_;
};

TEST_F(Coordinator, RunsOnANamedThreadThatEndsWithTheChannel) {
  // The thread names itself first thing: once it has handled an edge it runs under its name.
  release();
  ASSERT_TRUE(wait_for_log(claimed_line));
  EXPECT_TRUE(has_thread("kestrova-fn-coo"));
  sender_.close();
  thread_.join();
  // The kernel may list a thread for a moment after its join has returned.
  EXPECT_TRUE(wait_until([] { return !has_thread("kestrova-fn-coo"); }));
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
  wait_for_the_recording();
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
  pass_runtime_time(watchdog_timings().fn_warning + watchdog_timings().fn_final);
  EXPECT_TRUE(shell_.payloads("recording-ending").empty());
  EXPECT_EQ(log_count(starting_line), 1u);
  EXPECT_EQ(log_count(claimed_line), 0u);
}

TEST_F(Coordinator, PressWhileHeldMovesTheSessionOnAndOnlyTheNewestWatchdogActs) {
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  press();  // the first watchdog is due a little before the second
  ASSERT_TRUE(wait_for_log("recording started", 2));
  ASSERT_TRUE(wait_for_session(2));
  EXPECT_EQ(audio_->plays(), 1u) << "no second microphone stream";
  EXPECT_EQ(shell_.payloads("recording-status").size(), 2u);

  // The stale first watchdog sends nothing; the second warns, then finishes the recording.
  ASSERT_TRUE(shell_.wait_for_event("recording-ending", 1, wait_limit));
  ASSERT_TRUE(wait_for_log(starting_line));
  EXPECT_EQ(shell_.payloads("recording-ending"), std::vector<std::string>{"30"});
  ASSERT_TRUE(wait_for_log("paste: done \u2014 dictation complete"));

  // The late release finds the session already finished.
  release();
  ASSERT_TRUE(wait_for_log(claimed_line));
  EXPECT_EQ(log_count(starting_line), 1u);
  pass_runtime_time(watchdog_timings().fn_final);
  EXPECT_EQ(shell_.payloads("recording-ending").size(), 1u);
  EXPECT_EQ(log_count(starting_line), 1u);
}

TEST_F(Coordinator, WatchdogWarnsAndFinishesAHoldThatGoesOnTooLong) {
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  ASSERT_TRUE(shell_.wait_for_event("recording-ending", 1, wait_limit));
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
  ASSERT_TRUE(shell_.wait_for_event("recording-ending", 1, wait_limit));
  release();
  ASSERT_TRUE(wait_for_log("paste: done \u2014 dictation complete"));
  pass_runtime_time(watchdog_timings().fn_final);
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
  wait_until_idle();
  EXPECT_EQ(panels_.panel().calls(),
            std::vector<platform::fake::FakePanel::Call>{platform::fake::FakePanel::Call::Hide});
}

TEST_F(Coordinator, FailedDictationGoesToEmitError) {
  server.set_reply("POST", groq_speech, testing::Reply::json(401, "{}"));
  press();
  ASSERT_TRUE(wait_for_log("recording started"));
  wait_for_the_recording();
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
  // The twenty pipeline runs, all without audio, each end in a reported failure.
  EXPECT_TRUE(shell_.wait_for_event("recording-error", 20, wait_limit));
  EXPECT_EQ(log_count("ERROR: No audio was captured. Try recording for a little longer."), 20u);
  wait_until_idle();
}

}  // namespace
}  // namespace kestrova::dictation

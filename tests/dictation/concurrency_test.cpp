// Starts, insertions and pipelines meeting each other, and pastes whose restores overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictation/fn_coordinator.hpp"
#include "dictation/paste.hpp"
#include "dictation/pipeline.hpp"
#include "dictation/template_insertion.hpp"
#include "pipeline_fixture.hpp"
#include "restore_gate.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using store::Provider;
using testing::groq_chat;
using testing::groq_speech;
using testing::PipelineTest;
using testing::Reply;

std::ptrdiff_t index_of(const std::vector<std::string>& lines, std::string_view line,
                        std::size_t occurrence = 0) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line && seen++ == occurrence) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

class Contention : public PipelineTest {
 protected:
  // A dictation whose transcription is held back until the test lets it go with
  // server.release_held(), so that others meet it while it runs.
  void slow_dictation() {
    set_key(Provider::Groq, groq_key);
    server.set_reply(
        "POST", groq_speech,
        Reply::json(200, testing::transcript_json("slow words")).held_until_released());
    answer(groq_chat, "Slow words.");
    record();
  }

  std::future<Result<std::string>> start_pipeline() {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    process_recording(app_, [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
    return future;
  }
};

TEST_F(Contention, StartAndInsertionAreRefusedWhileAPipelineRuns) {
  ASSERT_TRUE(store::save_template(store_, "Letter", "Dear colleague,"));
  slow_dictation();
  auto first = start_pipeline();
  ASSERT_TRUE(server.wait_for_requests(1, testing::wait_limit));
  auto start = start_recording_internal(app_);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "Kestrova is still processing the previous recording.");
  std::promise<Status> inserted;
  insert_template(app_, "Letter", [&inserted](Status s) { inserted.set_value(std::move(s)); });
  auto refusal = inserted.get_future().get();
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error(), "Kestrova is still processing the previous recording.");
  server.release_held();
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Slow words.");
  for (const auto& line : log_messages()) {
    EXPECT_EQ(line.find("recording"), std::string::npos) << "the refused start logged: " << line;
  }
  EXPECT_FALSE(app_.state().pending_template.lock().value().has_value());
}

TEST_F(Contention, SecondPipelineWaitsForTheLock) {
  slow_dictation();
  auto first = start_pipeline();
  ASSERT_TRUE(server.wait_for_requests(1, testing::wait_limit));
  auto second = start_pipeline();  // queues for the lock before this returns
  server.release_held();
  auto first_result = first.get();
  ASSERT_TRUE(first_result) << first_result.error();
  auto second_result = second.get();
  ASSERT_FALSE(second_result);
  EXPECT_EQ(second_result.error(), "No audio was captured. Try recording for a little longer.");

  const auto log = log_messages();
  const auto second_wait = index_of(log, "pipeline: waiting for lock", 1);
  const auto first_done = index_of(log, "paste: done \u2014 dictation complete");
  const auto second_acquired = index_of(log, "pipeline: lock acquired", 1);
  ASSERT_GE(second_wait, 0);
  ASSERT_GE(first_done, 0);
  ASSERT_GE(second_acquired, 0);
  EXPECT_LT(second_wait, first_done) << "the second run was already waiting";
  EXPECT_GT(second_acquired, first_done) << "it got the lock only after the first run ended";
  EXPECT_EQ(clipboard_.writes().size(), 1u);
}

TEST_F(Contention, ManyRunsQueueAndEachReleasesTheLock) {
  set_key(Provider::Groq, groq_key);
  std::vector<std::future<Result<std::string>>> runs;
  for (int i = 0; i < 6; ++i) runs.push_back(start_pipeline());
  for (auto& run : runs) {
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No audio was captured. Try recording for a little longer.");
  }
  const auto log = log_messages();
  EXPECT_EQ(std::count(log.begin(), log.end(), "pipeline: lock acquired"), 6);
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
}

// A run with nothing recorded fails and hands the lock straight to a start; whichever road ran
// it, its hide must not land after the new recording's panel.
TEST_F(Contention, StartHandedTheLockByAFailedRunKeepsItsPanelShown) {
  using Call = platform::fake::FakePanel::Call;
  struct Road {
    const char* name;
    // Starts the failing run and returns a wait for its reported failure.
    std::function<std::function<void()>()> start_failing_run;
  };
  const Road roads[] = {
      {"record button",
       [this] {
         auto run = std::make_shared<std::future<Result<std::string>>>(start_pipeline());
         return std::function<void()>([run] {
           ASSERT_EQ(run->wait_for(testing::wait_limit), std::future_status::ready);
           auto failure = run->get();
           ASSERT_FALSE(failure);
           EXPECT_EQ(failure.error(), "No audio was captured. Try recording for a little longer.");
         });
       }},
      {"Fn key",
       [this] {
         app_.state().fn_session_claimed = false;
         finish_recording(app_);
         // The run queues for the lock from a worker; the start must queue behind it.
         EXPECT_TRUE(test_support::wait_until(
             [this] { return app_.state().pipeline_lock.waiting() == 1; }));
         return std::function<void()>(
             [this] { EXPECT_TRUE(shell_.wait_for_event("recording-error")) << "no report"; });
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    // The test holds the lock so that the failing run, then a start, queue behind it: the start
    // gets the lock inside the failed run's release, the narrowest gap there is.
    auto held = app_.state().pipeline_lock.try_acquire();
    ASSERT_TRUE(held.held());
    auto wait_for_failure = road.start_failing_run();
    auto started = std::make_shared<std::promise<Status>>();
    auto start = started->get_future();
    app_.state().pipeline_lock.acquire_async([this, started](PipelinePermit permit) {
      permit.release();  // a start takes the lock itself, as the Fn key and the record button do
      started->set_value(start_recording(app_));
    });
    held.release();

    wait_for_failure();
    ASSERT_EQ(start.wait_for(testing::wait_limit), std::future_status::ready);
    auto recording = start.get();
    ASSERT_TRUE(recording) << recording.error();

    wait_for_panel_calls(1 + panel_calls_of_a_start);
    wait_until_idle();
    EXPECT_TRUE(panels_.panel().visible()) << "the failed run hid the new recording's panel";
    EXPECT_EQ(panels_.panel().calls(),
              (std::vector<Call>{Call::Hide, Call::Position, Call::Front, Call::Position,
                                 Call::Position, Call::Position, Call::Position}));
    EXPECT_TRUE(app_.state().recorder.lock()->is_recording());
    EXPECT_FALSE(app_.state().pipeline_lock.is_held());

    // The next road starts from nothing recorded again.
    (void)app_.state().recorder.lock()->stop_to_wav();
    panels_.panel().clear();
    shell_.clear_records();
  }
}

TEST(OverlappingPastes, OnlyTheLastRestoreActsAndTheOriginalIsNotRestored) {
  platform::fake::FakeClipboard clipboard;
  testing::RestoreGate gate(clipboard);
  platform::fake::FakeKeyboard keyboard;
  auto restores = std::make_shared<RestoreThreads>();
  PasteServices services{gate, keyboard, PasteTimings{0ms, 0ms}, restores};
  clipboard.put_text("X");
  // No ASSERT until every restore is let through: a restore left waiting would outlive the gate.
  EXPECT_TRUE(paste_text(services, "first"));
  EXPECT_TRUE(gate.wait_arrived(1));
  EXPECT_TRUE(paste_text(services, "second"));
  EXPECT_TRUE(gate.wait_arrived(2));
  EXPECT_EQ(restores->running(), 2u);
  // The first restore finds "second" and leaves it; the second puts "first" back.
  EXPECT_TRUE(gate.admit_one());
  EXPECT_TRUE(gate.admit_one());
  gate.admit_all();
  ASSERT_TRUE(restores->wait_idle(testing::wait_limit));
  EXPECT_EQ(clipboard.peek(), "first");
  EXPECT_EQ(clipboard.writes(), (std::vector<std::string>{"first", "second", "first"}));
}

TEST(OverlappingPastes, RestoresRacingWithAnotherThreadsCopiesStayConsistent) {
  platform::fake::FakeClipboard clipboard;
  platform::fake::FakeKeyboard keyboard;
  auto restores = std::make_shared<RestoreThreads>();
  PasteServices services{clipboard, keyboard, PasteTimings{0ms, 20ms}, restores};
  clipboard.put_text("start");
  std::thread copier([&clipboard] {
    for (int i = 0; i < 50; ++i) {
      clipboard.put_text("copied " + std::to_string(i));
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(paste_text(services, "paste " + std::to_string(i)));
  copier.join();
  ASSERT_TRUE(restores->wait_idle(testing::wait_limit));
  // Whatever the interleaving, the pastes went out in order and every other write put back a
  // text that had been on the clipboard.
  std::vector<std::string> pastes;
  for (const auto& write : clipboard.writes()) {
    if (write.starts_with("paste ") &&
        std::find(pastes.begin(), pastes.end(), write) == pastes.end()) {
      pastes.push_back(write);
    } else {
      EXPECT_TRUE(write == "start" || write.starts_with("copied ") || write.starts_with("paste "))
          << write;
    }
  }
  ASSERT_EQ(pastes.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(pastes[static_cast<std::size_t>(i)], "paste " + std::to_string(i));
  EXPECT_EQ(keyboard.event_names().size(), 80u);
}

}  // namespace
}  // namespace kestrova::dictation

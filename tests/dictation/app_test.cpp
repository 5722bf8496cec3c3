#include "dictation/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace kestrova::dictation {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakePanel;
using testing::EngineTest;
using Call = FakePanel::Call;

template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

class StartTest : public EngineTest {};

TEST_F(StartTest, StartsTheMicrophoneReportsAndShowsThePanel) {
  ASSERT_TRUE(start_recording(app_));
  EXPECT_TRUE(app_.state().recorder.lock()->is_recording());
  EXPECT_EQ(audio_->plays(), 1u);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"recording started"});
  EXPECT_EQ(event_list(), std::vector<std::string>{"recording-status \"recording\u2026\""});
  wait_for_panel_calls(6);
  EXPECT_EQ(panels_.panel().calls(),
            (std::vector<Call>{Call::Position, Call::Front, Call::Position, Call::Position,
                               Call::Position, Call::Position}))
      << "three delayed re-positionings follow";
  EXPECT_TRUE(panels_.panel().visible());
  for (auto id : panels_.panel().threads()) EXPECT_EQ(id, shell_.main_thread_id());
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
  EXPECT_EQ(app_.state().fn_session.load(), 0u) << "the record button has no Fn session";
  EXPECT_TRUE(app_.state().fn_session_claimed.load());
}

TEST_F(StartTest, StartWhileRecordingKeepsTheStreamAndReportsAgain) {
  ASSERT_TRUE(start_recording(app_));
  ASSERT_TRUE(start_recording(app_));
  EXPECT_EQ(audio_->plays(), 1u);
  EXPECT_EQ(audio_->live_streams(), 1u);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"recording started", "recording started"}));
  EXPECT_EQ(shell_.payloads("recording-status").size(), 2u);
}

struct RefusalCase {
  const char* name;
  std::function<void(AppState&, std::vector<PipelinePermit>&)> arrange;
  std::string sentence;
};

TEST_F(StartTest, RefusalsBeforeTheRecorderLogAndShowNothing) {
  const std::vector<RefusalCase> cases = {
      {"pipeline lock held",
       [](AppState& s, std::vector<PipelinePermit>& held) {
         held.push_back(s.pipeline_lock.try_acquire());
       },
       "Kestrova is still processing the previous recording."},
      {"lock held and a template pending: the lock is tested first",
       [](AppState& s, std::vector<PipelinePermit>& held) {
         held.push_back(s.pipeline_lock.try_acquire());
         s.pending_template.lock().value() = "body";
       },
       "Kestrova is still processing the previous recording."},
      {"template pending",
       [](AppState& s, std::vector<PipelinePermit>&) {
         s.pending_template.lock().value() = "body";
       },
       "A template is already being inserted."},
      {"pending template lock poisoned",
       [](AppState& s, std::vector<PipelinePermit>&) { poison(s.pending_template); },
       "Could not access the pending template: poisoned lock: another task failed inside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    platform::fake::FakeKeychain keychain;
    platform::fake::FakeClipboard clipboard;
    store::Store store(
        store::Store::Options{keychain, clipboard, folder.path(), folder.path() / "id"});
    platform::fake::FakeShell shell;
    platform::fake::FakePanels panels;
    auto audio = std::make_shared<platform::fake::FakeAudioHost>();
    Runtime runtime(1, 1);
    App app(App::Options{PlatformServices{shell, clipboard, keyboard_, accessibility_, panels},
                         store, providers_, runtime, Recorder(audio), testing::test_timings(),
                         [](std::string_view) {}});
    std::vector<PipelinePermit> held;
    c.arrange(app.state(), held);
    auto result = start_recording_internal(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_EQ(audio->device_requests(), 0u) << "the microphone is not touched";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "kestrova.log")) << "nothing is logged";
    EXPECT_TRUE(shell.events().empty());
    shell.wait_idle();
    EXPECT_TRUE(panels.panel().calls().empty()) << "the panel is left unchanged";
    held.clear();
    EXPECT_FALSE(app.state().pipeline_lock.is_held()) << "the permit was given back";
    runtime.shutdown();
    shell.stop();
  }
}

TEST_F(StartTest, MicrophoneFailureIsLoggedAndHidesThePanel) {
  audio_->set_device_present(false);
  auto result = start_recording(app_);
  ASSERT_FALSE(result);
  const std::string sentence =
      "No default microphone was found. Check Microphone permission and try again.";
  EXPECT_EQ(result.error(), sentence);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"recording FAILED to start: " + sentence});
  EXPECT_TRUE(shell_.events().empty()) << "the command road sends no recording-error";
  wait_until_idle();
  EXPECT_EQ(panels_.panel().calls(), std::vector<Call>{Call::Hide});
  EXPECT_FALSE(app_.state().pipeline_lock.is_held());
}

TEST_F(StartTest, PoisonedRecorderIsARecorderFailure) {
  poison(app_.state().recorder);
  auto result = start_recording(app_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not access the recorder: poisoned lock: another task failed inside");
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"recording FAILED to start: Could not access the recorder: "
                                     "poisoned lock: another task failed inside"});
  EXPECT_EQ(audio_->device_requests(), 0u);
}

TEST_F(StartTest, StartHoldsThePermitForTheWholeStart) {
  // Without audio the start waits for the first buffer; it is held there while a second start
  // is tried, then waits out its 700 ms and succeeds all the same.
  audio_->stop_audio_thread_script();
  first_audio_.hold();
  std::promise<Status> started;
  std::thread starter([&] { started.set_value(start_recording_internal(app_)); });
  const bool held = first_audio_.wait_until_held();
  auto second = start_recording_internal(app_);
  first_audio_.release();
  auto first = started.get_future().get();
  starter.join();
  ASSERT_TRUE(held) << "the start never reached its wait for audio";
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Kestrova is still processing the previous recording.");
  EXPECT_TRUE(first) << first.error();
}

class ReportTest : public EngineTest {};

TEST_F(ReportTest, SetHotkeyRefusesWhileTheFnKeyIsInForce) {
  for (std::string_view spec : {"", "Ctrl+Shift+Space", "Fn"}) {
    SCOPED_TRACE(spec);
    auto result = set_hotkey(app_, spec);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The dictation shortcut is fixed on this platform.");
  }
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ReportTest, EmitStatusSendsAJsonString) {
  emit_status(app_, status_transcribing);
  emit_status(app_, status_done);
  EXPECT_EQ(event_list(), (std::vector<std::string>{"recording-status \"transcribing\u2026\"",
                                                    "recording-status \"done\""}));
}

TEST_F(ReportTest, EmitErrorLogsHidesWritesAndSends) {
  for (std::string message : {"Could not press v: no keycode", "", "a \"quoted\" line"}) {
    SCOPED_TRACE(message);
    clear_log();
    shell_.clear_records();
    panels_.panel().clear();
    {
      std::lock_guard guard(stderr_mutex_);
      stderr_lines_.clear();
    }
    emit_error(app_, message);
    EXPECT_EQ(log_messages(), std::vector<std::string>{"ERROR: " + message});
    EXPECT_EQ(stderr_lines(), std::vector<std::string>{message + "\n"});
    EXPECT_EQ(shell_.payloads("recording-error"), std::vector<std::string>{json::quote(message)});
    shell_.wait_idle();
    EXPECT_EQ(panels_.panel().calls(), std::vector<Call>{Call::Hide});
  }
}

TEST_F(ReportTest, ReportsSurviveAShellThatRefusesEverything) {
  shell_.fail_posts("loop gone");
  shell_.fail_emits("no windows");
  emit_status(app_, status_done);
  emit_error(app_, "broken");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"ERROR: broken"});
  EXPECT_EQ(stderr_lines(), std::vector<std::string>{"broken\n"});
  EXPECT_TRUE(shell_.events().empty());
}

class HudTest : public EngineTest {};

TEST_F(HudTest, WithoutAPanelShowAndHideDoNothing) {
  panels_.set_present(false);
  set_hud_visible(app_, true);
  set_hud_visible(app_, false);
  wait_until_idle();
  EXPECT_TRUE(panels_.panel().calls().empty());
  EXPECT_GE(shell_.jobs_run(), 2u) << "the work still went through the main thread";
}

TEST_F(HudTest, HideSoonAfterShowLeavesThePanelHiddenWhileItIsPlacedAgain) {
  // Both requests queue up on the held main loop, so the hide runs before any timer can post a
  // re-positioning.
  ASSERT_TRUE(shell_.hold_main());
  set_hud_visible(app_, true);
  set_hud_visible(app_, false);
  shell_.release_main();
  wait_for_panel_calls(7);
  EXPECT_EQ(panels_.panel().calls(),
            (std::vector<Call>{Call::Position, Call::Front, Call::Position, Call::Hide,
                               Call::Position, Call::Position, Call::Position}));
  EXPECT_FALSE(panels_.panel().visible());
  for (auto id : panels_.panel().threads()) EXPECT_EQ(id, shell_.main_thread_id());
}

}  // namespace
}  // namespace kestrova::dictation

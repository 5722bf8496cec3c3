#pragma once
// The dictation engine over in-memory fakes: a temporary data folder, a fake keychain and
// clipboard behind the store, the fake shell with its own main loop, keyboard, accessibility,
// panel and audio system, the providers' state and a runtime.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "dictation/app.hpp"
#include "dictation/pipeline.hpp"
#include "platform/fake/fake_accessibility.hpp"
#include "platform/fake/fake_audio_input.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_keychain.hpp"
#include "platform/fake/fake_panel.hpp"
#include "platform/fake/fake_shell.hpp"
#include "providers/provider_state.hpp"
#include "store/store.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"
#include "support/wait.hpp"

namespace kestrova::dictation::testing {

using namespace std::chrono_literals;

using test_support::TempFolder;
using test_support::wait_limit;

// A second of a 440 Hz tone at half scale: plenty of voiced audio for the recorder.
inline std::vector<float> tone(std::size_t samples, float amplitude = 0.5f) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 *
                                                     static_cast<double>(i) / 16000.0));
  }
  return out;
}

// Timings short enough for tests; the paste settle stays as it is.
inline Timings test_timings() {
  Timings t;
  t.clipboard_restore = 200ms;
  t.template_insert_wait = 30ms;
  t.fn_warning = 270ms;
  t.fn_final = 30ms;
  t.hud_repositions = {1ms, 2ms, 3ms};
  return t;
}

// The recorder's wait for the first audio on the real clock, which a test can hold at its next
// pause to see what happens while a start is under way.
class FirstAudioWait {
 public:
  WaitClock clock() {
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [this](std::chrono::milliseconds pause) { pass(pause); }};
  }
  void hold() {
    std::lock_guard guard(mutex_);
    held_ = true;
  }
  // Blocks until a start is held in its wait; false on timeout.
  bool wait_until_held(std::chrono::milliseconds timeout = wait_limit) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [this] { return waiting_; });
  }
  void release() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  void pass(std::chrono::milliseconds pause) {
    {
      std::unique_lock guard(mutex_);
      waiting_ = held_;
      changed_.notify_all();
      changed_.wait(guard, [this] { return !held_; });
      waiting_ = false;
    }
    // The recorder's own poll interval, taken as the real clock takes it: not a wait for a result.
    std::this_thread::sleep_for(pause);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool waiting_ = false;
};

class EngineTest : public ::testing::Test {
 protected:
  // Calls a start makes on the panel: placed, brought to the front, placed, and placed again
  // after each of the three re-positioning delays.
  static constexpr std::size_t panel_calls_of_a_start = 6;
  static constexpr std::size_t runtime_workers = 4;

  explicit EngineTest(Timings timings = test_timings(),
                      providers::ProviderState::Options provider_options = {})
      : providers_(std::move(provider_options)),
        app_(App::Options{PlatformServices{shell_, clipboard_, keyboard_, accessibility_, panels_},
                          store_, providers_, runtime_, Recorder(audio_, first_audio_.clock()),
                          timings, [this](std::string_view line) {
                            std::lock_guard guard(stderr_mutex_);
                            stderr_lines_.emplace_back(line);
                          }}) {
    // A 16 kHz mono microphone that delivers a tone as soon as it starts.
    audio_->set_config({1, 16000, platform::SampleFormat::f32});
    audio_->deliver_on_audio_thread(tone(1600), 1ms, 10);
  }

  ~EngineTest() override {
    // Timers not yet due are dropped with the runtime; the main loop drops what they posted.
    wait_until_idle();
    runtime_.shutdown();
    shell_.stop();
  }

  // Waits until the main loop has carried out every job posted so far and every clipboard restore
  // has ended. Jobs that timers post later are not covered: wait for their effect instead.
  void wait_until_idle() {
    EXPECT_TRUE(shell_.wait_idle(wait_limit)) << "the main loop never went idle";
    EXPECT_TRUE(app_.restores()->wait_idle(wait_limit)) << "a clipboard restore never ended";
  }

  // Waits until the panel has received `count` calls since it was last cleared, then until the
  // main loop is idle, so that a test compares the whole list.
  void wait_for_panel_calls(std::size_t count) {
    EXPECT_TRUE(panels_.panel().wait_for_calls(count, wait_limit))
        << "the panel got " << panels_.panel().calls().size() << " calls, " << count << " expected";
    wait_until_idle();
  }

  // Runs the pipeline as "stop_recording" does and waits for its answer.
  Result<std::string> run_pipeline() {
    writes_before_run_ = clipboard_.writes().size();
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    process_recording(
        app_, [&answer](Result<std::string> result) { answer.set_value(std::move(result)); });
    if (future.wait_for(wait_limit) != std::future_status::ready) {
      ADD_FAILURE() << "the pipeline never answered";
      return fail("timeout");
    }
    return future.get();
  }

  // What the last run's paste put on the clipboard, which its restore may have replaced since.
  std::optional<std::string> pasted() const {
    auto writes = clipboard_.writes();
    if (writes.size() <= writes_before_run_) return std::nullopt;
    return writes[writes_before_run_];
  }

  std::filesystem::path file(std::string_view name) const { return data_ / name; }
  void write_file(std::string_view name, std::string_view content) const {
    test_support::write_bytes(file(name), content);
  }

  // The diagnostic log's messages, without their time stamps.
  std::vector<std::string> log_messages() const {
    return test_support::log_messages(file("kestrova.log"));
  }
  void clear_log() const {
    std::error_code ignored;
    std::filesystem::remove(file("kestrova.log"), ignored);
  }

  std::vector<std::string> stderr_lines() {
    std::lock_guard guard(stderr_mutex_);
    return stderr_lines_;
  }

  // "name payload" for every event, in order.
  std::vector<std::string> event_list() const {
    std::vector<std::string> out;
    for (const auto& e : shell_.events()) out.push_back(e.name + " " + e.payload);
    return out;
  }

  TempFolder temp_{"kestrova-dictation"};
  std::filesystem::path data_ = temp_.path() / "data";
  platform::fake::FakeKeychain keychain_;
  platform::fake::FakeClipboard clipboard_;
  store::Store store_{
      store::Store::Options{keychain_, clipboard_, data_, temp_.path() / "machine-id"}};
  platform::fake::FakeShell shell_;
  platform::fake::FakeKeyboard keyboard_;
  platform::fake::FakeAccessibility accessibility_;
  platform::fake::FakePanels panels_;
  std::shared_ptr<platform::fake::FakeAudioHost> audio_ =
      std::make_shared<platform::fake::FakeAudioHost>();
  std::mutex stderr_mutex_;
  std::vector<std::string> stderr_lines_;
  providers::ProviderState providers_;
  Runtime runtime_{runtime_workers};
  FirstAudioWait first_audio_;
  std::size_t writes_before_run_ = 0;
  App app_;
};

}  // namespace kestrova::dictation::testing

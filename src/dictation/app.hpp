#pragma once
// The application handle of the dictation engine: the shared state, the platform services, the
// store, the providers' process-wide state and the runtime, plus the status and error reports.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "dictation/guarded.hpp"
#include "dictation/hotkey_edges.hpp"
#include "dictation/pipeline_lock.hpp"
#include "dictation/recorder.hpp"
#include "dictation/restore_threads.hpp"
#include "platform/accessibility.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "platform/panel.hpp"
#include "platform/shell.hpp"
#include "store/store.hpp"

namespace kestrova::providers {
class ProviderState;
}

namespace kestrova::dictation {

// Events sent to every window.
inline constexpr std::string_view event_recording_status = "recording-status";
inline constexpr std::string_view event_recording_result = "recording-result";
inline constexpr std::string_view event_recording_error = "recording-error";
inline constexpr std::string_view event_recording_ending = "recording-ending";
inline constexpr std::string_view event_snippet_near_miss = "snippet-near-miss";

// Texts of "recording-status"; the first three end in U+2026.
inline constexpr std::string_view status_recording = "recording\u2026";
inline constexpr std::string_view status_transcribing = "transcribing\u2026";
inline constexpr std::string_view status_formatting = "formatting\u2026";
inline constexpr std::string_view status_done = "done";

inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view hud_panel = "hud";

// The application's one shared state.
struct AppState {
  explicit AppState(Recorder initial) : recorder(std::move(initial)) {}

  Guarded<Recorder> recorder;
  // One dictation or template insertion at a time.
  PipelineLock pipeline_lock;
  // A template body waiting to be pasted by the pipeline.
  Guarded<std::optional<std::string>> pending_template;
  // Counts Fn-started recordings; the watchdogs compare against it. Sequentially consistent.
  std::atomic<std::uint64_t> fn_session{0};
  // True when no Fn recording waits to be finished. Sequentially consistent.
  std::atomic<bool> fn_session_claimed{true};
  // Counts recordings started; the provider's connection is kept warm for the newest only.
  std::atomic<std::uint64_t> recordings_started{0};
  // The keys route's readiness for the dictation or template insertion under way: taken as it
  // starts, dropped by its pipeline run; the paste's restore keeps a share until it is over.
  Guarded<std::shared_ptr<void>> keyboard_prepared;
};

// Durations of the engine; tests shorten them.
struct Timings {
  std::chrono::milliseconds paste_settle{20};
  std::chrono::milliseconds clipboard_restore{2000};
  // The longest a paste's result, status and panel hide wait for the target to fetch the text.
  std::chrono::milliseconds paste_read_limit{150};
  // The longest the pipeline waits for the main thread's paste result.
  std::chrono::milliseconds paste_result_limit{5000};
  std::chrono::milliseconds template_insert_wait{600};
  // How often the provider's connection is looked at while the user speaks (a look is one poll of
  // its socket): a connection the server closed is open again within this and a handshake.
  std::chrono::milliseconds connection_check{250};
  // A Fn recording is warned about after the first and finished after both.
  std::chrono::milliseconds fn_warning{std::chrono::seconds(270)};
  std::chrono::milliseconds fn_final{std::chrono::seconds(30)};
  // The panel is placed again after each of these, once it has been shown.
  std::array<std::chrono::milliseconds, 3> hud_repositions{
      std::chrono::milliseconds(16), std::chrono::milliseconds(80), std::chrono::milliseconds(200)};
};

struct PlatformServices {
  platform::Shell& shell;
  platform::Clipboard& clipboard;
  platform::Keyboard& keyboard;
  platform::Accessibility& accessibility;
  platform::PanelRegistry& panels;
};

// Tasks, timers and restore threads refer to the App, so its owner shuts the runtime down and
// stops the main loop before the App goes.
class App {
 public:
  struct Options {
    PlatformServices platform;
    const store::Store& store;
    providers::ProviderState& providers;
    Runtime& runtime;
    Recorder recorder;
    Timings timings = {};
    // Receives each line written to standard error (the message and its newline); the process's
    // standard error when empty.
    std::function<void(std::string_view)> standard_error = {};
  };

  explicit App(Options options);
  // Waits (bounded) for clipboard-restore threads that still run, so none outlives the clipboard.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppState& state() { return state_; }
  const store::Store& store() const { return store_; }
  providers::ProviderState& providers() { return providers_; }
  Runtime& runtime() { return runtime_; }
  platform::Shell& shell() { return platform_.shell; }
  platform::Clipboard& clipboard() { return platform_.clipboard; }
  platform::Keyboard& keyboard() { return platform_.keyboard; }
  platform::Accessibility& accessibility() { return platform_.accessibility; }
  platform::PanelRegistry& panels() { return platform_.panels; }
  const Timings& timings() const { return timings_; }
  const std::shared_ptr<RestoreThreads>& restores() const { return restores_; }
  ActiveHotkey& hotkey() { return hotkey_; }

  void write_standard_error(std::string_view line);

 private:
  PlatformServices platform_;
  const store::Store& store_;
  providers::ProviderState& providers_;
  Runtime& runtime_;
  Timings timings_;
  std::function<void(std::string_view)> standard_error_;
  std::shared_ptr<RestoreThreads> restores_ = std::make_shared<RestoreThreads>();
  AppState state_;
  ActiveHotkey hotkey_;
};

// One line in the diagnostic log; never fails.
void debug_log(App& app, std::string_view message);

// Sends "recording-status" with the text; a failure to send is ignored.
void emit_status(App& app, std::string_view text);

// Reports a failure the user must see outside a command: the log, the hidden panel, standard
// error and "recording-error".
void emit_error(App& app, std::string_view message);

// The same report for a failed dictation run, which hid the panel itself before it gave the lock
// back: hiding again here could hide the panel of a recording that started meanwhile.
void emit_run_error(App& app, std::string_view message);

// Shows or hides the listening panel from any thread; the work is posted to the main thread.
void set_hud_visible(App& app, bool visible);

// The recording start shared by the record button and the Fn key. Blocks for up to about 700 ms
// while the microphone delivers its first audio.
[[nodiscard]] Status start_recording_internal(App& app);
// Tells the keys route that a dictation that may paste is starting (see Keyboard::prepare).
void prepare_keyboard(App& app);

// Page command "start_recording" (main thread).
[[nodiscard]] Status start_recording(App& app);

// Page command "set_hotkey": binds the chord on the route in force and keeps it for the next
// start; refuses where the Fn key is in force.
[[nodiscard]] Result<std::string> set_hotkey(App& app, std::string_view spec);

}  // namespace kestrova::dictation

#include "dictation/app.hpp"

#include <cstdio>

#include "common/json.hpp"
#include "dictation/warm_up.hpp"
#include "store/settings.hpp"

namespace kestrova::dictation {

App::App(Options options)
    : platform_(options.platform),
      store_(options.store),
      providers_(options.providers),
      runtime_(options.runtime),
      timings_(options.timings),
      standard_error_(std::move(options.standard_error)),
      state_(std::move(options.recorder)) {}

App::~App() {
  // A restore thread lives for the restore delay plus a clipboard call or two.
  restores_->wait_idle(timings_.clipboard_restore + std::chrono::seconds(5));
}

void App::write_standard_error(std::string_view line) {
  if (standard_error_) {
    standard_error_(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void debug_log(App& app, std::string_view message) {
  store::debug_log(app.store(), message);
}

void emit_status(App& app, std::string_view text) {
  (void)app.shell().emit_to_all(event_recording_status, json::quote(text));
}

namespace {

void report_error(App& app, std::string_view message, bool hide_panel) {
  debug_log(app, fmt::format("ERROR: {}", message));
  if (hide_panel) set_hud_visible(app, false);
  app.write_standard_error(fmt::format("{}\n", message));
  (void)app.shell().emit_to_all(event_recording_error, json::quote(message));
}

}  // namespace

void emit_error(App& app, std::string_view message) {
  report_error(app, message, true);
}

void emit_run_error(App& app, std::string_view message) {
  report_error(app, message, false);
}

void prepare_keyboard(App& app) {
  auto prepared = app.state().keyboard_prepared.lock();
  if (!prepared.poisoned() && !prepared.value()) prepared.value() = app.keyboard().prepare();
}

Status start_recording_internal(App& app) {
  auto& state = app.state();
  auto permit = state.pipeline_lock.try_acquire();
  if (!permit.held()) return fail("Kestrova is still processing the previous recording.");
  {
    auto pending = state.pending_template.lock();
    if (pending.poisoned()) {
      return fail("Could not access the pending template: {}", poisoned_lock_text);
    }
    if (pending.value().has_value()) return fail("A template is already being inserted.");
  }
  Status started = [&]() -> Status {
    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) {
      return fail("Could not access the recorder: {}", poisoned_lock_text);
    }
    return recorder->start();
  }();
  if (started) {
    debug_log(app, "recording started");
    warm_speech_connection(app);
    prepare_keyboard(app);
    emit_status(app, status_recording);
    set_hud_visible(app, true);
  } else {
    debug_log(app, fmt::format("recording FAILED to start: {}", started.error()));
    set_hud_visible(app, false);
  }
  permit.release();
  return started;
}

Status start_recording(App& app) {
  return start_recording_internal(app);
}

Result<std::string> set_hotkey(App& app, std::string_view spec) {
  if (!app.hotkey().changeable()) return fail(std::string(hotkey_fixed_sentence));
  KESTROVA_TRY(chord, platform::parse_chord(spec));
  KESTROVA_TRY(label, app.hotkey().rebind(chord));
  // The chord is bound either way; only the next start would miss it.
  if (auto saved = store::set_dictation_shortcut(app.store(), platform::chord_spec(chord)); !saved)
    debug_log(app, saved.error());
  return std::string(label);
}

void set_hud_visible(App& app, bool visible) {
  // Posting may fail (the loop has ended); the panel then simply stays as it is.
  (void)app.shell().post_to_main([&app, visible] {
    auto* panel = app.panels().find_panel(hud_panel);
    if (panel == nullptr) return;
    if (!visible) {
      panel->hide();
      return;
    }
    panel->position_bottom_center();
    panel->order_front_regardless();
    panel->position_bottom_center();
    // The window manager may still move a freshly shown window; place it again a little later.
    for (auto delay : app.timings().hud_repositions) {
      app.runtime().after(delay, [&app] {
        (void)app.shell().post_to_main([&app] {
          if (auto* later = app.panels().find_panel(hud_panel)) later->position_bottom_center();
        });
      });
    }
  });
}

}  // namespace kestrova::dictation

#include "dictation/fn_coordinator.hpp"

#include <system_error>

#include "dictation/pipeline.hpp"

namespace kestrova::dictation {
namespace {

bool session_still_open(AppState& state, std::uint64_t session) {
  return state.fn_session.load() == session && !state.fn_session_claimed.load();
}

}  // namespace

void run_fn_coordinator(App& app, FnEdgeReceiver receiver) {
  auto& state = app.state();
  while (auto edge = receiver.receive()) {
    if (*edge == FnEdge::Pressed) {
      if (auto started = start_recording_internal(app); !started) {
        emit_error(app, started.error());
        continue;
      }
      const auto session = state.fn_session.fetch_add(1) + 1;
      state.fn_session_claimed.store(false);
      start_fn_watchdog(app, session);
    } else {
      finish_recording(app);
    }
  }
}

Result<std::thread> start_fn_coordinator(App& app, FnEdgeReceiver receiver) {
  try {
    return std::thread([&app, receiver = std::move(receiver)]() mutable {
      set_current_thread_name(fn_coordinator_thread_name);
      run_fn_coordinator(app, std::move(receiver));
    });
  } catch (const std::system_error& error) {
    return fail(error.code().message());
  }
}

void finish_recording(App& app) {
  if (app.state().fn_session_claimed.exchange(true)) {
    debug_log(app, "finish_recording: session already claimed, ignoring");
    return;
  }
  debug_log(app, "finish_recording: starting pipeline");
  app.runtime().spawn([&app] {
    process_recording(app, [&app](Result<std::string> result) {
      // On success the paste and the events have already happened inside the pipeline.
      if (!result) emit_run_error(app, result.error());
    });
  });
}

void start_fn_watchdog(App& app, std::uint64_t session) {
  app.runtime().after(app.timings().fn_warning, [&app, session] {
    if (!session_still_open(app.state(), session)) return;
    (void)app.shell().emit_to_all(event_recording_ending, "30");
    app.runtime().after(app.timings().fn_final, [&app, session] {
      if (session_still_open(app.state(), session)) finish_recording(app);
    });
  });
}

}  // namespace kestrova::dictation

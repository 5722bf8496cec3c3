#pragma once
// Hold-to-talk: the coordinator that turns Fn edges into recording starts and dictation runs, the
// watchdog that ends a recording held too long, and finish_recording.

#include <cstdint>
#include <thread>

#include "common/result.hpp"
#include "dictation/app.hpp"
#include "dictation/fn_edge.hpp"

namespace kestrova::dictation {

inline constexpr std::string_view fn_coordinator_thread_name = "kestrova-fn-coordinator";

// Handles one edge at a time until the channel closes.
void run_fn_coordinator(App& app, FnEdgeReceiver receiver);

// Starts a thread named after the coordinator (cut to 15 bytes: "kestrova-fn-coo") that runs
// run_fn_coordinator. The error is the system's text. The caller may detach or join the thread.
[[nodiscard]] Result<std::thread> start_fn_coordinator(App& app, FnEdgeReceiver receiver);

// Claims the current Fn recording and, when the claim succeeds, runs the pipeline as a task whose
// failure goes to emit_error. Returns at once.
void finish_recording(App& app);

// The watchdog of Fn recording number `session`: warns after the first period and finishes the
// recording after the second, unless it has been finished or superseded meanwhile.
void start_fn_watchdog(App& app, std::uint64_t session);

}  // namespace kestrova::dictation

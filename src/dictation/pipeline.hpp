#pragma once
// The dictation pipeline: from a stopped recording (or a template body waiting to be inserted) to
// text pasted into the frontmost application, under the pipeline lock.

#include <functional>
#include <string>

#include "common/result.hpp"
#include "dictation/app.hpp"

namespace kestrova::dictation {

// Receives the run's result text (the final text, or "" with the result display off) or its one
// sentence. Called exactly once, on a runtime worker, after the pipeline lock was given back.
using PipelineDone = std::function<void(Result<std::string>)>;

// Starts one run and returns: the run waits for the pipeline lock without holding a thread, does
// its work on the runtime's workers and waits for the services and the paste on the dictation's
// own lane. On a failure the listening panel is hidden before `done` hears of it; the hide is
// posted before the lock is given back, so a start that takes the lock next keeps its panel.
// The Fn shortcut, template insertion and the page command "stop_recording" all run it.
void process_recording(App& app, PipelineDone done);

}  // namespace kestrova::dictation

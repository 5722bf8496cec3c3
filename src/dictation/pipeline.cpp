#include "dictation/pipeline.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "common/json.hpp"
#include "dictation/one_shot.hpp"
#include "dictation/paste.hpp"
#include "dictation/pipeline_stages.hpp"
#include "store/settings.hpp"

namespace kestrova::dictation {
namespace {

// One run, handed from thread to thread with the permit it holds.
struct Run {
  Run(App& a, PipelineDone d) : app(a), done(std::move(d)) {}
  App& app;
  PipelineDone done;
  PipelinePermit permit;
};

// Gives the lock back, then reports, on a worker. A failed run's hide is posted while the permit
// is still held: a start that takes the freed permit shows the panel after it, not before.
void finish(const std::shared_ptr<Run>& run, Result<std::string> result) {
  if (!result) set_hud_visible(run->app, false);
  // The paste's restore, if any, keeps its own share.
  if (auto prepared = run->app.state().keyboard_prepared.lock(); !prepared.poisoned())
    prepared.value().reset();
  run->permit.release();
  run->done(std::move(result));
}

std::shared_ptr<void> prepared_keyboard(App& app) {
  auto prepared = app.state().keyboard_prepared.lock();
  return prepared.poisoned() ? nullptr : prepared.value();
}

// Runs the paste on the main thread and waits for its result.
Status paste_on_main_thread(App& app, const std::string& text) {
  debug_log(app, "paste: scheduling on main thread");
  // The job owns the only sending end, so a job dropped unrun closes the channel.
  auto [sender, receiver] = OneShot<Status>::make();
  auto sending = std::make_shared<OneShot<Status>::Sender>(std::move(sender));
  // Set when the wait gave up: a paste that has not started by then is never made.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto posted =
      app.shell().post_to_main([&app, text, sending = std::move(sending), abandoned]() mutable {
        if (abandoned->load()) return;
        PasteServices services{
            app.clipboard(), app.keyboard(),
            PasteTimings{app.timings().paste_settle, app.timings().clipboard_restore},
            app.restores(), prepared_keyboard(app)};
        Status result = joining_space_needed(app.accessibility(), text)
                            ? paste_text(services, " " + text)
                            : paste_text(services, text);
        sending->send(std::move(result));
      });
  if (!posted) return fail("Could not schedule paste on the main thread: {}", posted.error());
  const auto limit = app.timings().paste_result_limit;
  auto received = receiver.wait_for(limit);
  if (!received) {
    abandoned->store(true);
    return fail("Paste result was lost: no result within {} ms", limit.count());
  }
  if (!*received) return fail("Paste result was lost: {}", received->error());
  return std::move(**received);
}

// The end of a successful run, on a worker: the result event, the done status and the hidden HUD.
void report_success(const std::shared_ptr<Run>& run, const std::string& text) {
  auto& app = run->app;
  debug_log(app, "paste: done \u2014 dictation complete");
  std::string result = store::latest_result_display_on(app.store()) ? text : std::string();
  (void)app.shell().emit_to_all(event_recording_result, json::quote(result));
  emit_status(app, status_done);
  set_hud_visible(app, false);
  finish(run, std::move(result));
}

// A pasted run waiting for the target to fetch its text, or for the limit, whichever comes first.
// The limit's timer is left to fire: it then finds nothing left to report.
class ReadWait {
 public:
  ReadWait(std::shared_ptr<Run> run, std::string text)
      : run_(std::move(run)), text_(std::move(text)) {}

  [[nodiscard]] bool reported() {
    std::lock_guard guard(mutex_);
    return !run_;
  }

  // Reports the run on a worker; the second caller finds nothing left to report.
  void report(bool at_the_limit) {
    std::shared_ptr<Run> run;
    {
      std::lock_guard guard(mutex_);
      run = std::exchange(run_, nullptr);
    }
    if (!run) return;
    auto& app = run->app;
    if (at_the_limit) {
      debug_log(app, fmt::format("paste: the text was not fetched within {} ms",
                                 app.timings().paste_read_limit.count()));
    }
    app.runtime().spawn([run, text = std::move(text_)] { report_success(run, text); });
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Run> run_;
  std::string text_;
};

// The result, the status and the panel hide make the application redraw while the target handles
// the paste chord and asks for the text, which slows the target down: they wait for that read.
void report_after_read(const std::shared_ptr<Run>& run, std::string text) {
  auto& app = run->app;
  auto wait = std::make_shared<ReadWait>(run, std::move(text));
  app.clipboard().when_text_read([wait] { wait->report(false); });
  if (wait->reported()) return;
  (void)app.runtime().after(app.timings().paste_read_limit, [wait] { wait->report(true); });
}

// Everything after the lock, on the dictation's lane: the requests and the paste wait block.
void run_locked(const std::shared_ptr<Run>& run) {
  auto& app = run->app;
  auto text = final_text(app);
  Status pasted = text ? paste_on_main_thread(app, *text) : Status(fail(text.error()));
  if (pasted) {
    report_after_read(run, std::move(*text));
    return;
  }
  app.runtime().spawn([run, pasted = std::move(pasted)]() mutable {
    finish(run, fail(std::move(pasted).error()));
  });
}

}  // namespace

void process_recording(App& app, PipelineDone done) {
  debug_log(app, "pipeline: waiting for lock");
  auto run = std::make_shared<Run>(app, std::move(done));
  app.state().pipeline_lock.acquire_async([run](PipelinePermit permit) {
    run->permit = std::move(permit);
    debug_log(run->app, "pipeline: lock acquired");
    run->app.runtime().spawn_dictation([run] {
      try {
        run_locked(run);
      } catch (const std::exception& error) {
        // The blocking job itself failed; the run still ends, and gives the lock back.
        auto sentence = fmt::format("Paste wait task failed: {}", error.what());
        run->app.runtime().spawn([run, sentence] { finish(run, fail(sentence)); });
      }
    });
  });
}

}  // namespace kestrova::dictation

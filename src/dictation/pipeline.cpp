#include "dictation/pipeline.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "dictation/one_shot.hpp"
#include "dictation/paste.hpp"
#include "dictation/pipeline_stages.hpp"
#include "providers/formatting.hpp"
#include "providers/models.hpp"
#include "providers/provider_state.hpp"
#include "providers/transcription.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/vocabulary.hpp"
#include "text_rules/rewrite_guard.hpp"
#include "text_rules/snippet_match.hpp"

namespace kestrova::dictation {
namespace {

using store::Provider;

// One run, handed from thread to thread with the permit it holds.
struct Run {
  Run(App& a, PipelineDone d, bool hides)
      : app(a), done(std::move(d)), hides_hud_on_failure(hides) {}
  App& app;
  PipelineDone done;
  bool hides_hud_on_failure;
  PipelinePermit permit;
};

// Gives the lock back, then reports, on a worker. A failed run's hide is posted while the permit
// is still held: a start that takes the freed permit shows the panel after it, not before.
void finish(const std::shared_ptr<Run>& run, Result<std::string> result) {
  if (!result && run->hides_hud_on_failure) set_hud_visible(run->app, false);
  // The paste's restore, if any, keeps its own share.
  if (auto prepared = run->app.state().keyboard_prepared.lock(); !prepared.poisoned())
    prepared.value().reset();
  run->permit.release();
  run->done(std::move(result));
}

struct NearMiss {
  std::string heard;
  std::string trigger;
};

}  // namespace
}  // namespace kestrova::dictation

namespace kestrova::json {
template <>
struct Record<dictation::NearMiss> {
  static constexpr std::string_view name = "NearMiss";
  static constexpr auto fields = std::make_tuple(field("heard", &dictation::NearMiss::heard),
                                                 field("trigger", &dictation::NearMiss::trigger));
};
}  // namespace kestrova::json

namespace kestrova::dictation {
namespace {

// One formatting attempt: the model's answer, checked by the guard.
Result<std::string> format_attempt(App& app, const std::string& text,
                                   const std::optional<std::string>& template_body,
                                   Provider provider, const std::string& key) {
  KESTROVA_TRY(formatted,
               providers::format_text_with_fallback(
                   app.providers(), app.store(), text,
                   template_body ? std::optional<std::string_view>(*template_body) : std::nullopt,
                   provider, key));
  return text_rules::sane_formatting(text, std::move(formatted), template_body.has_value(),
                                     store::active_cleanup_mode(app.store()));
}

// Cleans the text with a chat model, on the other provider too when the first attempt fails; the
// rule-processed text when no attempt passes.
std::string format_with_retry(App& app, const std::string& rule_processed,
                              const std::optional<std::string>& template_body, Provider primary,
                              const std::string& primary_key) {
  if (text::is_blank(rule_processed)) return {};
  const auto& store = app.store();
  Provider first = primary;
  std::string first_key = primary_key;
  // The other key is read before the cooling-off test, which is made only when that key exists.
  if (auto other_key = store::load_api_key(store, primary.other());
      other_key && app.providers().api_health().provider_cooling(primary)) {
    debug_log(app, fmt::format("{} is cooling off; formatting on {} first", primary.display_name(),
                               primary.other().display_name()));
    first = primary.other();
    first_key = std::move(*other_key);
  }
  auto attempt = format_attempt(app, rule_processed, template_body, first, first_key);
  if (attempt) return std::move(*attempt);

  std::string last_failure = std::move(attempt).error();
  const Provider second = first.other();
  if (auto second_key = store::load_api_key(store, second)) {
    debug_log(app, fmt::format("formatting failed on {} ({}); retrying on {}", first.display_name(),
                               last_failure, second.display_name()));
    auto retry = format_attempt(app, rule_processed, template_body, second, *second_key);
    if (retry) return std::move(*retry);
    last_failure = std::move(retry).error();
  }
  debug_log(app, fmt::format("formatting unavailable ({}); pasting raw transcript", last_failure));
  return rule_processed;
}

// From the stopped recording (or a pending template) to the text to paste: transcription,
// vocabulary, snippets, rules and formatting; or the sentence that aborts the run.
Result<std::string> final_text(App& app) {
  auto& state = app.state();
  const auto& store = app.store();

  std::optional<std::string> pending;
  {
    auto slot = state.pending_template.lock();
    if (slot.poisoned()) {
      return fail("Could not access the pending template: {}", poisoned_lock_text);
    }
    pending = std::exchange(slot.value(), std::nullopt);
  }
  if (pending) {
    debug_log(app, "template insertion: using the existing paste pipeline");
    return std::move(*pending);
  }

  std::vector<std::uint8_t> wav;
  {
    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) return fail("Could not access the recorder: {}", poisoned_lock_text);
    KESTROVA_TRY(bytes, recorder->stop_to_wav());
    wav = std::move(bytes);
  }
  debug_log(app, fmt::format("audio captured: {} bytes", wav.size()));

  KESTROVA_TRY(resolved, providers::resolve_provider(store));
  const Provider primary = resolved.provider;
  debug_log(app, fmt::format("provider resolved: {}", primary.display_name()));

  KESTROVA_TRY(vocabulary, store::load_vocabulary(store));
  std::vector<std::string> hints;
  {
    KESTROVA_TRY(snippets, store::load_snippets(store));
    hints = build_hint_words(vocabulary, snippets);
  }

  emit_status(app, status_transcribing);
  debug_log(app, "transcribe: request sent");
  auto transcript = providers::transcribe_with_fallback(app.providers(), store, wav, primary,
                                                        resolved.api_key, hints);
  if (!transcript) {
    const Provider other = primary.other();
    auto other_key = store::load_api_key(store, other);
    if (!other_key) return fail(std::move(transcript).error());
    debug_log(app, fmt::format("transcribe failed on {} ({}); retrying on {}",
                               primary.display_name(), transcript.error(), other.display_name()));
    transcript =
        providers::transcribe_with_fallback(app.providers(), store, wav, other, *other_key, hints);
    if (!transcript) return fail(std::move(transcript).error());
  }
  debug_log(app, fmt::format("transcribe: got {} characters", transcript->size()));

  std::string corrected = apply_vocabulary(std::move(*transcript), vocabulary);

  KESTROVA_TRY(snippets, store::load_snippets(store));
  const std::string heard = text_rules::normalize_transcript_for_snippet(corrected);
  if (const auto* fired = find_fired_snippet(snippets, heard)) {
    debug_log(app, fmt::format("snippet fired: \"{}\" (heard \"{}\")", fired->trigger, heard));
    return fired->expansion;
  }
  if (auto closest = text_rules::snippet_near_miss(snippet_candidates(snippets), heard)) {
    debug_log(app, fmt::format("snippet near miss: heard \"{}\", closest \"{}\"", heard, *closest));
    if (store::latest_result_display_on(store)) {
      (void)app.shell().emit_to_all(event_snippet_near_miss,
                                    json::to_compact(NearMiss{heard, *closest}));
    }
  }

  emit_status(app, status_formatting);
  KESTROVA_TRY(template_body, store::active_template_body(store));

  const RuleProcessed rules = rule_process(store, std::move(corrected));
  const std::string formatted =
      format_with_retry(app, rules.text, template_body, primary, resolved.api_key);
  return finish_text(rules, formatted);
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
  auto posted = app.shell().post_to_main([&app, text, sending = std::move(sending)]() mutable {
    PasteServices services{
        app.clipboard(), app.keyboard(),
        PasteTimings{app.timings().paste_settle, app.timings().clipboard_restore}, app.restores(),
        prepared_keyboard(app)};
    Status result = joining_space_needed(app.accessibility(), text)
                        ? paste_text(services, " " + text)
                        : paste_text(services, text);
    sending->send(std::move(result));
  });
  if (!posted) return fail("Could not schedule paste on the main thread: {}", posted.error());
  auto received = receiver.wait();
  if (!received) return fail("Paste result was lost: {}", received.error());
  return std::move(*received);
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

// Queues one run for the lock; with `hides_hud_on_failure` a failed run hides the listening panel.
void start_run(App& app, PipelineDone done, bool hides_hud_on_failure) {
  debug_log(app, "pipeline: waiting for lock");
  auto run = std::make_shared<Run>(app, std::move(done), hides_hud_on_failure);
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

}  // namespace

void process_recording_inner(App& app, PipelineDone done) {
  start_run(app, std::move(done), false);
}

void process_recording(App& app, PipelineDone done) {
  start_run(app, std::move(done), true);
}

void stop_recording(App& app, PipelineDone done) {
  process_recording(app, std::move(done));
}

}  // namespace kestrova::dictation

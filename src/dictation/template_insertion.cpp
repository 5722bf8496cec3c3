#include "dictation/template_insertion.hpp"

#include <string>

#include "common/text.hpp"
#include "dictation/pipeline.hpp"
#include "store/identity.hpp"
#include "store/templates.hpp"

namespace kestrova::dictation {
namespace {

// Steps up to the pending body: every refusal leaves nothing changed.
Status claim_for_template(App& app, std::string_view name) {
  const auto trimmed = text::trim(name);
  if (trimmed.empty()) return fail("Template name is empty.");
  KESTROVA_TRY(templates, store::load_templates(app.store()));
  const store::Template* found = nullptr;
  for (const auto& candidate : templates) {
    if (store::same_text_case_insensitive(candidate.name, trimmed)) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr) return fail("That template could not be found.");

  auto& state = app.state();
  auto permit = state.pipeline_lock.try_acquire();
  if (!permit.held()) return fail("Kestrova is still processing the previous recording.");
  {
    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) return fail("Could not access the recorder: {}", poisoned_lock_text);
    if (recorder->is_recording()) {
      return fail("Stop the current recording before inserting a template.");
    }
  }
  {
    auto pending = state.pending_template.lock();
    if (pending.poisoned()) {
      return fail("Could not access the pending template: {}", poisoned_lock_text);
    }
    if (pending.value().has_value()) return fail("A template is already being inserted.");
    pending.value() = found->body;
  }
  // During the wait below the pending body alone keeps recordings out.
  permit.release();
  return {};
}

}  // namespace

void insert_template(App& app, std::string_view name, std::function<void(Status)> done) {
  if (auto claimed = claim_for_template(app, name); !claimed) {
    done(std::move(claimed));
    return;
  }
  prepare_keyboard(app);
  // Hiding lets the application that should receive the text come back to the front.
  (void)app.shell().hide_window(main_window);
  app.runtime().after(app.timings().template_insert_wait, [&app, done = std::move(done)] {
    process_recording(app, [&app, done](Result<std::string> result) {
      if (!result) {
        (void)app.shell().show_window(main_window);
        emit_run_error(app, result.error());
        done(fail(std::move(result).error()));
        return;
      }
      done({});
    });
  });
}

}  // namespace kestrova::dictation

#include "dictation/pipeline_stages.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "common/json.hpp"
#include "common/text.hpp"
#include "dictation/warm_up.hpp"
#include "providers/formatting.hpp"
#include "providers/models.hpp"
#include "providers/provider_state.hpp"
#include "providers/transcription.hpp"
#include "store/api_keys.hpp"
#include "store/identity.hpp"
#include "store/settings.hpp"
#include "store/snippets.hpp"
#include "store/templates.hpp"
#include "store/vocabulary.hpp"
#include "text_rules/corrections.hpp"
#include "text_rules/doses.hpp"
#include "text_rules/headings.hpp"
#include "text_rules/rewrite_guard.hpp"
#include "text_rules/snippet_match.hpp"
#include "text_rules/structure_commands.hpp"

namespace kestrova::dictation {
namespace {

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

std::vector<std::string> build_hint_words(const store::Vocabulary& vocabulary,
                                          const std::vector<store::Snippet>& snippets) {
  std::vector<std::string> hints = vocabulary.words;
  for (const auto& snippet : snippets) {
    const auto trigger = text::trim(snippet.trigger);
    if (trigger.empty()) continue;
    bool known = false;
    for (const auto& hint : hints) {
      if (text::equals_ignore_ascii_case(hint, trigger)) {
        known = true;
        break;
      }
    }
    if (!known) hints.emplace_back(trigger);
  }
  return hints;
}

std::string apply_vocabulary(std::string transcript, const store::Vocabulary& vocabulary) {
  for (const auto& correction : vocabulary.corrections) {
    transcript = text_rules::replace_case_insensitive(transcript, correction.from, correction.to);
  }
  return text_rules::apply_taught_spellings(transcript, vocabulary.words);
}

const store::Snippet* find_fired_snippet(const std::vector<store::Snippet>& snippets,
                                         std::string_view heard) {
  for (const auto& snippet : snippets) {
    if (store::snippet_key(snippet.trigger) == heard) return &snippet;
  }
  for (const auto& snippet : snippets) {
    if (text_rules::snippet_near_match(store::snippet_key(snippet.trigger), heard)) return &snippet;
  }
  return nullptr;
}

std::vector<std::string> snippet_candidates(const std::vector<store::Snippet>& snippets) {
  std::vector<std::string> candidates;
  candidates.reserve(snippets.size());
  for (const auto& snippet : snippets) candidates.push_back(store::snippet_key(snippet.trigger));
  return candidates;
}

RuleProcessed rule_process(const store::Store& store, std::string corrected) {
  auto [body, suffix] = text_rules::strip_trailing_structure_commands(store, std::move(corrected));
  std::string text = text_rules::convert_structure_commands(store, body);
  if (store::active_cleanup_mode(store) == text_rules::professional_mode) {
    text = text_rules::convert_spoken_doses(text);
    text = text_rules::convert_spoken_full_stops(text);
    text = text_rules::convert_spoken_headings(text);
  }
  return {std::move(text), std::move(suffix)};
}

std::string finish_text(const RuleProcessed& rules, std::string_view formatted) {
  std::string result =
      text_rules::match_heading_spacing(rules.text, text_rules::tidy_heading_colons(formatted));
  result += rules.suffix;
  return result;
}

namespace {

using store::Provider;

// The pending template body, taken out of its slot; none when no template waits.
Result<std::optional<std::string>> take_pending_template(App& app) {
  auto slot = app.state().pending_template.lock();
  if (slot.poisoned()) {
    return fail("Could not access the pending template: {}", poisoned_lock_text);
  }
  return std::exchange(slot.value(), std::nullopt);
}

// Stops the recorder and takes the recording.
Result<std::vector<std::uint8_t>> capture(App& app) {
  std::vector<std::uint8_t> wav;
  {
    auto recorder = app.state().recorder.lock();
    if (recorder.poisoned()) return fail("Could not access the recorder: {}", poisoned_lock_text);
    if (recorder->microphone_stopped())
      debug_log(app, "recording: the microphone stream ended before the recording was stopped");
    KESTROVA_TRY(bytes, recorder->stop_to_wav());
    wav = std::move(bytes);
  }
  debug_log(app, fmt::format("audio captured: {} bytes", wav.size()));
  return wav;
}

// Runs attempt(provider, key) on `first`; when that fails and the other provider has a key, logs
// "{stage} failed on ...; retrying on ..." and runs it once there. The last failure stands.
template <class Attempt>
Result<std::string> with_other_provider(App& app, std::string_view stage, Provider first,
                                        const Secret& first_key, Attempt attempt) {
  Result<std::string> outcome = attempt(first, first_key);
  if (outcome) return outcome;
  const Provider other = first.other();
  auto other_key = store::load_api_key(app.store(), other);
  if (!other_key) return outcome;
  debug_log(app, fmt::format("{} failed on {} ({}); retrying on {}", stage, first.display_name(),
                             outcome.error(), other.display_name()));
  return attempt(other, *other_key);
}

// The provider the clean-up tries first: the other one while the primary cools off, if the other
// has a key. The other key is read before the cooling-off test, which is made only when that key
// exists.
struct CleanUpStart {
  Provider provider;
  Secret key;
  bool moved = false;
};
CleanUpStart clean_up_start(App& app, const providers::ResolvedProvider& primary) {
  if (auto other_key = store::load_api_key(app.store(), primary.provider.other());
      other_key && app.providers().api_health().provider_cooling(primary.provider)) {
    return {primary.provider.other(), std::move(*other_key), true};
  }
  return {primary.provider, primary.api_key};
}

// The transcript, on the primary provider or else on the other one. The hint words come from this
// read of the snippets.
Result<std::string> transcribe(App& app, const std::vector<std::uint8_t>& wav,
                               const providers::ResolvedProvider& primary,
                               const store::Vocabulary& vocabulary) {
  std::vector<std::string> hints;
  {
    KESTROVA_TRY(snippets, store::load_snippets(app.store()));
    hints = build_hint_words(vocabulary, snippets);
  }
  emit_status(app, status_transcribing);
  debug_log(app, "transcribe: request sent");
  Provider heard_by = primary.provider;
  const auto attempt = [&](Provider provider, const Secret& key) {
    heard_by = provider;
    return providers::transcribe_with_fallback(app.providers(), app.store(), wav, provider, key,
                                               hints);
  };
  KESTROVA_TRY(transcript,
               with_other_provider(app, "transcribe", primary.provider, primary.api_key, attempt));
  warm_chat_connection(app, heard_by, clean_up_start(app, primary).provider);
  debug_log(app, fmt::format("transcribe: got {} characters", transcript.size()));
  return std::move(transcript);
}

// The expansion of the snippet that fires for the corrected text, matched against a fresh read of
// the snippets; none when none fires, after the closest near miss (if any) was logged and shown.
Result<std::optional<std::string>> match_snippets(App& app, const std::string& corrected) {
  const auto& store = app.store();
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
  return std::optional<std::string>();
}

// One clean-up attempt: the model's answer, checked by the guard.
Result<std::string> clean_up_attempt(App& app, const std::string& text,
                                     const std::optional<std::string>& template_body,
                                     Provider provider, const Secret& key) {
  KESTROVA_TRY(formatted,
               providers::format_text_with_fallback(
                   app.providers(), app.store(), text,
                   template_body ? std::optional<std::string_view>(*template_body) : std::nullopt,
                   provider, key));
  return text_rules::sane_formatting(text, std::move(formatted), template_body.has_value(),
                                     store::active_cleanup_mode(app.store()));
}

// The rule-processed text cleaned by a chat model, starting on the other provider while the
// primary cools off; the rule-processed text itself when no attempt passes.
std::string clean_up(App& app, const std::string& rule_processed,
                     const std::optional<std::string>& template_body,
                     const providers::ResolvedProvider& primary) {
  if (text::is_blank(rule_processed)) return {};
  auto [first, first_key, moved] = clean_up_start(app, primary);
  if (moved) {
    debug_log(app, fmt::format("{} is cooling off; formatting on {} first",
                               primary.provider.display_name(), first.display_name()));
  }
  const auto attempt = [&](Provider provider, const Secret& key) {
    return clean_up_attempt(app, rule_processed, template_body, provider, key);
  };
  auto cleaned = with_other_provider(app, "formatting", first, first_key, attempt);
  if (cleaned) return std::move(*cleaned);
  debug_log(app,
            fmt::format("formatting unavailable ({}); pasting raw transcript", cleaned.error()));
  return rule_processed;
}

}  // namespace

Result<std::string> final_text(App& app) {
  const auto& store = app.store();
  KESTROVA_TRY(pending, take_pending_template(app));
  if (pending) {
    debug_log(app, "template insertion: using the existing paste pipeline");
    return std::move(*pending);
  }

  KESTROVA_TRY(wav, capture(app));
  KESTROVA_TRY(primary, providers::resolve_provider(store));
  debug_log(app, fmt::format("provider resolved: {}", primary.provider.display_name()));
  KESTROVA_TRY(vocabulary, store::load_vocabulary(store));
  KESTROVA_TRY(transcript, transcribe(app, wav, primary, vocabulary));
  std::string corrected = apply_vocabulary(std::move(transcript), vocabulary);

  KESTROVA_TRY(expansion, match_snippets(app, corrected));
  if (expansion) return std::move(*expansion);

  emit_status(app, status_formatting);
  KESTROVA_TRY(template_body, store::active_template_body(store));
  const RuleProcessed rules = rule_process(store, std::move(corrected));
  return finish_text(rules, clean_up(app, rules.text, template_body, primary));
}

}  // namespace kestrova::dictation

#include "dictation/pipeline_stages.hpp"

#include "common/text.hpp"
#include "store/identity.hpp"
#include "store/settings.hpp"
#include "text_rules/corrections.hpp"
#include "text_rules/doses.hpp"
#include "text_rules/headings.hpp"
#include "text_rules/rewrite_guard.hpp"
#include "text_rules/snippet_match.hpp"
#include "text_rules/structure_commands.hpp"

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

}  // namespace kestrova::dictation

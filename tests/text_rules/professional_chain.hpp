#pragma once
// The text rules in the order the dictation pipeline runs them in the professional cleanup mode,
// with the model's answer replaced by the rule-processed text (the pipeline's fallback). Shared
// by the benchmark and the fuzz target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "store/types.hpp"
#include "text_rules/corrections.hpp"
#include "text_rules/doses.hpp"
#include "text_rules/headings.hpp"
#include "text_rules/rewrite_guard.hpp"
#include "text_rules/snippet_match.hpp"
#include "text_rules/structure_commands.hpp"

namespace kestrova::text_rules::testing {

struct ChainResult {
  std::string corrected;
  std::string heard;
  std::optional<std::string> fired;  // the expansion of a matching snippet
  std::optional<std::string> near_miss;
  std::string rule_processed;
  std::string final_text;
};

inline ChainResult run_professional_chain(std::string_view transcript,
                                          const store::Vocabulary& vocabulary,
                                          const std::vector<store::Snippet>& snippets) {
  ChainResult r;
  r.corrected = std::string(transcript);
  for (const auto& correction : vocabulary.corrections) {
    r.corrected = replace_case_insensitive(r.corrected, correction.from, correction.to);
  }
  r.corrected = apply_taught_spellings(r.corrected, vocabulary.words);

  r.heard = normalize_transcript_for_snippet(r.corrected);
  std::vector<std::string> triggers;
  triggers.reserve(snippets.size());
  for (const auto& snippet : snippets)
    triggers.push_back(text::full_lower(text::trim(snippet.trigger)));
  for (std::size_t i = 0; i < snippets.size() && !r.fired; ++i) {
    if (triggers[i] == r.heard) r.fired = snippets[i].expansion;
  }
  for (std::size_t i = 0; i < snippets.size() && !r.fired; ++i) {
    if (snippet_near_match(triggers[i], r.heard)) r.fired = snippets[i].expansion;
  }
  if (!r.fired) r.near_miss = snippet_near_miss(triggers, r.heard);

  auto [body, suffix] = strip_trailing_structure_commands_in_mode(r.corrected, professional_mode);
  std::string text = convert_structure_commands_in_mode(body, professional_mode);
  text = convert_spoken_doses(text);
  text = convert_spoken_full_stops(text);
  r.rule_processed = convert_spoken_headings(text);

  auto accepted = sane_formatting(r.rule_processed, r.rule_processed, false, professional_mode);
  const std::string formatted = accepted ? std::move(*accepted) : r.rule_processed;
  r.final_text = match_heading_spacing(r.rule_processed, tidy_heading_colons(formatted)) + suffix;
  return r;
}

}  // namespace kestrova::text_rules::testing

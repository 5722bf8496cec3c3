#pragma once
// What one run computes, stage by stage, from the recording (or a pending template) to the final
// text: kept apart from the run's threads, lock and paste. The text stages between the transcript
// and the final text need no application, so that they can be measured on their own.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "dictation/app.hpp"
#include "store/store.hpp"
#include "store/types.hpp"

namespace kestrova::dictation {

// From the stopped recording (or a pending template) to the text to paste: capture, transcription,
// vocabulary, snippets, rules and clean-up; or the sentence that aborts the run. Blocks on the
// services; run it on the dictation's lane with the pipeline lock held.
[[nodiscard]] Result<std::string> final_text(App& app);

// The custom words in their order, then each trimmed, non-empty snippet trigger that no earlier
// hint equals (same bytes with A-Z compared without case).
[[nodiscard]] std::vector<std::string> build_hint_words(
    const store::Vocabulary& vocabulary, const std::vector<store::Snippet>& snippets);

// The auto-corrections in stored order, then the taught spellings of the custom words.
[[nodiscard]] std::string apply_vocabulary(std::string transcript,
                                           const store::Vocabulary& vocabulary);

// The snippet that fires for the heard text: an exact match anywhere in the list wins over a near
// match of an earlier one; null when none fires.
[[nodiscard]] const store::Snippet* find_fired_snippet(const std::vector<store::Snippet>& snippets,
                                                       std::string_view heard);

// Every snippet's trigger as compared: trimmed and fully lower-cased, blank ones included.
[[nodiscard]] std::vector<std::string> snippet_candidates(
    const std::vector<store::Snippet>& snippets);

struct RuleProcessed {
  std::string text;    // what the model is asked to clean
  std::string suffix;  // the trailing break commands split off, appended at the end
};

// The structure commands and, in the professional mode, doses, full stops and headings.
[[nodiscard]] RuleProcessed rule_process(const store::Store& store, std::string corrected);

// The final text from the formatted one: heading colons tidied, heading spacing matched to the
// rule-processed text, then the suffix.
[[nodiscard]] std::string finish_text(const RuleProcessed& rules, std::string_view formatted);

}  // namespace kestrova::dictation

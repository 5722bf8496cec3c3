#pragma once
// Tolerant snippet trigger matching: the heard text's normal form, sound-alike words by Soundex
// code, and the near miss that is offered to the user as a possible auto-correction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text_rules {

// Trimmed, fully lower-cased, trailing ",", ".", "!" and "?" removed, trimmed again.
std::string normalize_transcript_for_snippet(std::string_view text);

// American Soundex of the word's ASCII letters: one capital and three digits, or empty when the
// word has no ASCII letter.
std::string soundex(std::string_view word);

// Same number of words (1 to 5) and every word pair with equal, non-empty codes.
bool snippet_near_match(std::string_view trigger, std::string_view heard);

// The first trigger with as many words as heard (1 to 5), one similar word pair, and a
// character similarity of at least 0.45; none when no trigger qualifies.
std::optional<std::string> snippet_near_miss(const std::vector<std::string>& triggers,
                                             std::string_view heard);

}  // namespace kestrova::text_rules

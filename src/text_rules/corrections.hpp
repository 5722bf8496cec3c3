#pragma once
// Auto-corrections (heard text -> replacement) and the restoring of the user's own spelling of
// custom words such as "GitHub" or "pay-as-you-go".

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text_rules {

// Replaces every occurrence of `from` in `text` by `to`, comparing character by character through
// the full lower-case mappings. No word boundaries, no overlaps, the replacement is not rescanned.
// An empty `from` gives an exact copy.
std::string replace_case_insensitive(std::string_view text, std::string_view from,
                                     std::string_view to);

// The alphanumeric characters of `text`, each in its full lower-case mapping.
std::string match_key(std::string_view text);

// True for a custom word with an upper-case letter or a character that is not alphanumeric.
bool is_taught_word(std::string_view word);

// Puts taught custom words back in their stored spelling: windows of up to three space-separated
// words whose joined match key equals a taught word's key, longest window first.
std::string apply_taught_spellings(std::string_view text, const std::vector<std::string>& words);

}  // namespace kestrova::text_rules

#pragma once
// Checks and tidies the language model's rewrite of the rule-processed dictation: the refusal
// guard, doubled heading colons, and the blank lines around headings.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kestrova::text_rules {

// The formatted text when it is an acceptable rewrite of `input`; otherwise the refusal sentence.
Result<std::string> sane_formatting(std::string_view input, std::string formatted,
                                    bool template_active, std::string_view mode);

// The words of a text reduced to their lower-cased alphanumerics, without hesitation sounds.
std::vector<std::string> comparable_words(std::string_view text);

// A line ending in exactly two colons loses the last one.
std::string tidy_heading_colons(std::string_view text);

// Gives each heading line of `formatted` the blank lines above and below that the same heading
// had in `reference`.
std::string match_heading_spacing(std::string_view reference, std::string_view formatted);

}  // namespace kestrova::text_rules

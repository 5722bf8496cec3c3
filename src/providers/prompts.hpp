#pragma once
// The four system prompts of the cleanup request, compiled in as UTF-8 constants.

#include <string_view>

namespace kestrova::providers::prompts {

// Mode "exact" (and any unknown mode): fixes only, the speaker's words and order kept.
extern const std::string_view exact_prompt;
// Mode "polished": grammar fixed as well.
extern const std::string_view polished_prompt;
// Mode "professional" without a template: spoken commands, headings, numbers and doses.
extern const std::string_view professional_rules;
// Mode "professional" with a template: holds each placeholder below exactly once.
extern const std::string_view template_mode_prompt;

inline constexpr std::string_view professional_rules_placeholder = "{professional_rules}";
inline constexpr std::string_view template_body_placeholder = "{template_body}";

}  // namespace kestrova::providers::prompts

#pragma once
// The hint text that tells the speech service which terms may occur in a recording.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::store {

// The fixed terms that lead every hint list, in this order: the product's name, the two provider
// names and the spoken commands of the professional mode.
inline constexpr std::array<std::string_view, 13> builtin_hint_terms = {
    "Kestrova", "Groq",    "OpenAI",   "API key",       "pay-as-you-go", "follow-up", "sign-off",
    "GitHub",   "heading", "new line", "new paragraph", "full stop",     "colon"};

inline constexpr std::string_view hint_prompt_prefix = "Terms that may appear: ";
inline constexpr std::string_view hint_prompt_separator = ", ";
// The whole prompt, prefix included, in bytes of UTF-8.
inline constexpr std::size_t hint_prompt_limit_bytes = 860;

// The prefix followed by the longest leading run of `terms` that fits the byte limit, joined by
// ", ". Terms are used exactly as given; the first one that does not fit ends the list.
std::string stt_hint_prompt(std::span<const std::string_view> terms);
std::string stt_hint_prompt(std::span<const std::string> terms);

}  // namespace kestrova::store

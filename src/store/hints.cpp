#include "store/hints.hpp"

namespace kestrova::store {

namespace {

template <class Term>
std::string build_prompt(std::span<const Term> terms) {
  std::string prompt(hint_prompt_prefix);
  bool first = true;
  for (const Term& term : terms) {
    const std::size_t cost =
        (first ? 0 : hint_prompt_separator.size()) + std::string_view(term).size();
    if (prompt.size() + cost > hint_prompt_limit_bytes) break;
    if (!first) prompt += hint_prompt_separator;
    prompt += term;
    first = false;
  }
  return prompt;
}

}  // namespace

std::string stt_hint_prompt(std::span<const std::string_view> terms) {
  return build_prompt(terms);
}

std::string stt_hint_prompt(std::span<const std::string> terms) {
  return build_prompt(terms);
}

}  // namespace kestrova::store

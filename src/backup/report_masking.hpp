#pragma once
// What the diagnostic report removes from the log lines it quotes: what was heard and the
// snippet triggers and template names the snippet and template lines name (the log itself keeps
// them), and anything that looks like an API key.

#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"

namespace kestrova::backup {

inline constexpr std::string_view dictated_text_mask = "[dictated text removed]";
inline constexpr std::string_view snippet_mask = "[snippet removed]";
inline constexpr std::string_view template_mask = "[template removed]";
inline constexpr std::string_view key_mask = "[key removed]";

class ReportMask {
 public:
  // The stored keys are masked wherever they appear, whatever their shape.
  explicit ReportMask(std::vector<Secret> known_keys);

  // The line with the entries of a snippet or template line replaced, then the known keys and every
  // key-like word: a known key prefix ("sk-", "sk_", "gsk_") followed by at least 8 key
  // characters, or a run of at least 32 letters, digits, "-" and "_" holding both a letter and a
  // digit.
  std::string apply(std::string_view line) const;

 private:
  std::vector<Secret> known_keys_;
};

}  // namespace kestrova::backup

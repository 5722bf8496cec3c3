#pragma once
// The product constants, compiled in.

#include <string_view>

namespace kestrova::product {

inline constexpr std::string_view name = "Kestrova";
inline constexpr std::string_view short_name = "kestrova";
inline constexpr std::string_view description = "Kestrova desktop voice typing app";
inline constexpr std::string_view version_text = "0.4.7";
// Names the keychain service of every setting and the application data folder.
inline constexpr std::string_view identifier = "app.kestrova.desktop";

// The maker's site and the services the program reaches on it, compiled in.
inline constexpr std::string_view site_host = "kestrova.app";
inline constexpr std::string_view user_guide_url = "https://kestrova.app/guide/";
inline constexpr std::string_view download_page = "kestrova.app/download";
inline constexpr std::string_view update_endpoint = "https://kestrova.app/updates/latest.json";
inline constexpr std::string_view library_base_url = "https://kestrova.app/library/templates/";
inline constexpr std::string_view support_endpoint = "https://kestrova.app/api/support";
inline constexpr std::string_view support_email = "support@kestrova.app";
// The consoles where users create their API keys.
inline constexpr std::string_view groq_console_host = "console.groq.com";
inline constexpr std::string_view openai_console_host = "platform.openai.com";

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend constexpr auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH" (an optional leading "v" is allowed); false on anything else.
constexpr bool parse_version(std::string_view text, SemanticVersion& out) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  unsigned parts[3] = {0, 0, 0};
  int index = 0;
  bool digit_seen = false;
  for (char c : text) {
    if (c == '.') {
      if (!digit_seen || index == 2) return false;
      ++index;
      digit_seen = false;
    } else if (c >= '0' && c <= '9') {
      if (parts[index] > 100'000'000u) return false;
      parts[index] = parts[index] * 10u + static_cast<unsigned>(c - '0');
      digit_seen = true;
    } else {
      return false;
    }
  }
  if (index != 2 || !digit_seen) return false;
  out = {parts[0], parts[1], parts[2]};
  return true;
}

inline constexpr SemanticVersion version = [] {
  SemanticVersion v;
  parse_version(version_text, v);
  return v;
}();
static_assert(version == SemanticVersion{0, 4, 7});

}  // namespace kestrova::product

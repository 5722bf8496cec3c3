#pragma once
// Small settings (cleanup mode, result display, provider) and the diagnostic log "kestrova.log".

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/store.hpp"

namespace kestrova::store {

// The two speech and language-model services.
class Provider {
 public:
  enum Kind { OpenAI, Groq };
  constexpr Provider(Kind kind) : kind_(kind) {}

  // "groq" (trimmed, A-Z ignored) is Groq; anything else, the empty text included, is OpenAI.
  static Provider from_id(std::string_view id);
  constexpr std::string_view id() const { return kind_ == Groq ? "groq" : "openai"; }
  constexpr std::string_view display_name() const { return kind_ == Groq ? "Groq" : "OpenAI"; }
  constexpr Provider other() const { return kind_ == Groq ? OpenAI : Groq; }
  constexpr Kind kind() const { return kind_; }
  friend constexpr bool operator==(Provider, Provider) = default;

 private:
  Kind kind_;
};

[[nodiscard]] Status set_cleanup_mode(const Store& store, std::string_view mode);
std::string active_cleanup_mode(const Store& store);  // "exact", "polished" or "professional"
[[nodiscard]] Status set_result_display(const Store& store, bool show);
bool latest_result_display_on(const Store& store);
Provider active_provider(const Store& store);  // Groq when nothing usable is stored
// The dictation shortcut's chord in its spec form; kept by the store only (no settings bundle).
[[nodiscard]] Status set_dictation_shortcut(const Store& store, std::string_view spec);
// The stored chord when it reads as one, else "Ctrl+Win+Space".
std::string stored_dictation_shortcut(const Store& store);

inline constexpr std::string_view log_file_name = "kestrova.log";

// Appends "[seconds] message" to "kestrova.log" in the application data folder, then trims the
// log; never fails. The second form takes the clock reading, for tests.
void debug_log(const Store& store, std::string_view message);
void debug_log(const Store& store, std::string_view message,
               std::chrono::system_clock::time_point now);
// Cuts the log to its last 2,000 lines once it is over 524,288 bytes and over 2,000 lines.
void trim_log(const std::filesystem::path& log_file);

}  // namespace kestrova::store

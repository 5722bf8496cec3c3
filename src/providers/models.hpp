#pragma once
// Which provider and which model serve a request: the fixed model tables, the in-memory
// model-choice table that records how far each list has been stepped past retired models, the
// Groq speech mode, provider resolution and the three commands that change these settings.

#include <cstddef>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "providers/api_job.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"

namespace kestrova::providers {

using store::Provider;

// The preference list of a provider and job, position 0 preferred; the names go to the services
// exactly as written. Speech lists have two entries, cleanup lists three.
std::span<const std::string_view> model_list(Provider provider, ApiJob job);

inline constexpr std::string_view groq_fast_speech_model = "whisper-large-v3-turbo";
inline constexpr std::string_view groq_accurate_speech_model = "whisper-large-v3";

// The model-choice table: per provider display name and job, the position reached in its model
// list (none recorded means 0). It lives in memory only; one lock held for one lookup or one write.
class ModelChoice {
 public:
  std::size_t chosen_model_index(Provider provider, ApiJob job) const;
  // Moves the entry one position on when the list has a further model (true); false when the
  // list is exhausted. The read and the write take the lock separately.
  bool step_past_retired_model(Provider provider, ApiJob job);
  // Records a position directly (the model watch), replacing any entry.
  void record(Provider provider, ApiJob job, std::size_t position);

 private:
  using Key = std::pair<std::string, ApiJob>;
  mutable std::mutex mutex_;
  std::map<Key, std::size_t> entries_;
};

// "whisper-large-v3-turbo" when the stored Groq speech mode is "fastest" (trimmed, A-Z ignored),
// otherwise "whisper-large-v3"; never fails and never looks at the model-choice table.
std::string active_groq_stt_model(const store::Store& store);

// The model sent with a speech request: OpenAI's preferred model until stepped, then
// "whisper-1"; Groq's turbo model once stepped, else the one the speech mode picks.
std::string speech_model(const ModelChoice& choice, const store::Store& store, Provider provider);
// The model sent with a cleanup request.
std::string_view cleanup_model(const ModelChoice& choice, Provider provider);

struct ResolvedProvider {
  Provider provider;
  Secret api_key;
};

// The active provider with its key, else the other provider with its key (the stored setting
// stays), else "Add an OpenAI or Groq API key in AI & API.".
[[nodiscard]] Result<ResolvedProvider> resolve_provider(const store::Store& store);

// Command "set_provider": stores "openai" or "groq" under "active_provider".
[[nodiscard]] Status set_provider(const store::Store& store, std::string_view provider);
// Command "get_groq_stt_mode": "fastest" or "accurate", from the stored mode only.
std::string get_groq_stt_mode(const store::Store& store);
// Command "set_groq_stt_mode": accepts "accurate" or "fastest" (trimmed, A-Z ignored).
[[nodiscard]] Status set_groq_stt_mode(const store::Store& store, std::string_view mode);

}  // namespace kestrova::providers

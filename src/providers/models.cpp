#include "providers/models.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "store/api_keys.hpp"
#include "store/settings_store.hpp"

namespace kestrova::providers {
namespace {

constexpr std::string_view groq_stt_mode_account = "groq_stt_mode";
constexpr std::string_view provider_account = "active_provider";

constexpr std::array<std::string_view, 2> openai_speech = {"gpt-transcribe", "whisper-1"};
constexpr std::array<std::string_view, 3> openai_cleanup = {"gpt-4o-mini", "gpt-4.1-mini",
                                                            "gpt-5-mini"};
constexpr std::array<std::string_view, 2> groq_speech = {groq_accurate_speech_model,
                                                         groq_fast_speech_model};
constexpr std::array<std::string_view, 3> groq_cleanup = {"openai/gpt-oss-120b",
                                                          "openai/gpt-oss-20b", "qwen/qwen3.8-27b"};

}  // namespace

std::span<const std::string_view> model_list(Provider provider, ApiJob job) {
  if (provider == Provider::Groq) {
    if (job == ApiJob::Transcribe) return groq_speech;
    return groq_cleanup;
  }
  if (job == ApiJob::Transcribe) return openai_speech;
  return openai_cleanup;
}

std::size_t ModelChoice::chosen_model_index(Provider provider, ApiJob job) const {
  const std::lock_guard guard(mutex_);
  const auto found = entries_.find(Key(provider.display_name(), job));
  return found == entries_.end() ? 0 : found->second;
}

bool ModelChoice::step_past_retired_model(Provider provider, ApiJob job) {
  const std::size_t position = chosen_model_index(provider, job);
  if (position + 1 >= model_list(provider, job).size()) return false;
  record(provider, job, position + 1);
  return true;
}

void ModelChoice::record(Provider provider, ApiJob job, std::size_t position) {
  const std::lock_guard guard(mutex_);
  entries_.insert_or_assign(Key(provider.display_name(), job), position);
}

std::string active_groq_stt_model(const store::Store& store) {
  const auto stored = store::load_key(store, groq_stt_mode_account);
  if (stored && *stored && text::equals_ignore_ascii_case(text::trim(**stored), "fastest")) {
    return std::string(groq_fast_speech_model);
  }
  return std::string(groq_accurate_speech_model);
}

std::string speech_model(const ModelChoice& choice, const store::Store& store, Provider provider) {
  const auto list = model_list(provider, ApiJob::Transcribe);
  const bool stepped = choice.chosen_model_index(provider, ApiJob::Transcribe) != 0;
  if (provider == Provider::OpenAI) return std::string(stepped ? list[1] : list[0]);
  if (stepped) return std::string(list[1]);
  return active_groq_stt_model(store);
}

std::string_view cleanup_model(const ModelChoice& choice, Provider provider) {
  const auto list = model_list(provider, ApiJob::Format);
  return list[std::min(choice.chosen_model_index(provider, ApiJob::Format), list.size() - 1)];
}

Result<ResolvedProvider> resolve_provider(const store::Store& store) {
  const Provider active = store::active_provider(store);
  if (auto key = store::load_api_key(store, active)) {
    return ResolvedProvider{active, std::move(*key)};
  }
  const Provider other = active.other();
  if (auto key = store::load_api_key(store, other)) {
    return ResolvedProvider{other, std::move(*key)};
  }
  return fail("Add an OpenAI or Groq API key in AI & API.");
}

Status set_provider(const store::Store& store, std::string_view provider) {
  return or_sentence(store::save_key(store, provider_account, Provider::from_id(provider).id()),
                     "Could not save the provider choice.");
}

std::string get_groq_stt_mode(const store::Store& store) {
  return active_groq_stt_model(store) == groq_fast_speech_model ? "fastest" : "accurate";
}

Status set_groq_stt_mode(const store::Store& store, std::string_view mode) {
  const std::string word = text::ascii_lower(text::trim(mode));
  if (word != "accurate" && word != "fastest") {
    return fail("Groq engine must be fastest or accurate.");
  }
  return or_sentence(store::save_key(store, groq_stt_mode_account, word),
                     "Could not save the Groq engine choice.");
}

}  // namespace kestrova::providers

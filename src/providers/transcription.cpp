#include "providers/transcription.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "providers/failed_answers.hpp"
#include "store/hints.hpp"

namespace kestrova::providers {

std::vector<std::string> hint_list(std::span<const std::string> hints) {
  std::vector<std::string> list;
  list.reserve(store::builtin_hint_terms.size() + hints.size());
  // Entries in their A-Z-lowered form: same length and same bytes ignoring ASCII case is then
  // plain equality.
  std::unordered_set<std::string> seen;
  for (const std::string_view term : store::builtin_hint_terms) {
    list.emplace_back(term);
    seen.insert(text::ascii_lower(term));
  }
  for (const std::string& hint : hints) {
    if (seen.insert(text::ascii_lower(hint)).second) list.push_back(hint);
  }
  return list;
}

namespace {

// One request with the speech model of the moment; counts nothing.
Attempt<std::string> send_transcription(ProviderState& state, const store::Store& store,
                                        std::span<const std::uint8_t> wav, Provider provider,
                                        const Secret& api_key, std::span<const std::string> hints) {
  // The recording goes out unchanged, read straight from the caller's memory, which stays put
  // for the whole (blocking) attempt; a retry therefore sends the very same bytes.
  const std::string_view recording(reinterpret_cast<const char*>(wav.data()), wav.size());
  auto file = borrowed_file_part("file", recording, "audio.wav", "audio/wav");
  if (!file) {
    return failure(FailureKind::Transport, "Could not prepare the audio upload: {}", file.error());
  }

  MultipartForm form;
  form.text("model", speech_model(state.model_choice(), store, provider));
  form.part(std::move(*file));
  const std::vector<std::string> list = hint_list(hints);
  if (provider == Provider::Groq) {
    form.text("prompt", store::stt_hint_prompt(std::span<const std::string>(list)));
  } else {
    const std::size_t count = std::min(list.size(), max_keyword_parts);
    for (std::size_t i = 0; i < count; ++i) form.text("keywords[]", list[i]);
  }

  auto client = state.http_client();
  if (!client) return failure(FailureKind::Transport, std::move(client).error());
  HttpRequest request = HttpRequest::post(state.api_url(provider, speech_path));
  request.bearer(api_key).form(std::move(form)).limit_body(provider_answer_limit);
  auto answer = (*client)->send(request);
  if (!answer) {
    return failure(FailureKind::Transport, "Transcription request failed: {}", answer.error());
  }

  if (answer->success()) {
    state.api_health().note_api_ok(provider, ApiJob::Transcribe);
    auto body = answer->text();
    if (!body) {
      return failure(FailureKind::BadAnswer, "Transcription response was invalid: {}",
                     body.error());
    }
    auto parsed = json::read<WhisperResponse>(*body);
    if (!parsed) {
      return failure(FailureKind::BadAnswer, "Transcription response was invalid: {}",
                     parsed.error());
    }
    const std::string_view transcript = text::trim(parsed->text);
    if (transcript.empty()) {
      return failure(FailureKind::BadAnswer,
                     "No speech was detected — try speaking a little louder.");
    }
    return std::string(transcript);
  }

  return failed_status(provider, "Transcription", *answer,
                       [&] { return speech_model(state.model_choice(), store, provider); });
}

Attempt<std::string> transcription_attempt(ProviderState& state, const store::Store& store,
                                           std::span<const std::uint8_t> wav, Provider provider,
                                           const Secret& api_key,
                                           std::span<const std::string> hints) {
  return counted(state.api_health(), provider, ApiJob::Transcribe,
                 send_transcription(state, store, wav, provider, api_key, hints));
}

}  // namespace

Result<std::string> transcribe(ProviderState& state, const store::Store& store,
                               std::span<const std::uint8_t> wav, Provider provider,
                               const Secret& api_key, std::span<const std::string> hints) {
  return as_result(transcription_attempt(state, store, wav, provider, api_key, hints));
}

Result<std::string> transcribe_with_fallback(ProviderState& state, const store::Store& store,
                                             std::span<const std::uint8_t> wav, Provider provider,
                                             const Secret& api_key,
                                             std::span<const std::string> hints) {
  return as_result(retry_past_retired_models(state, provider, ApiJob::Transcribe, [&] {
    return transcription_attempt(state, store, wav, provider, api_key, hints);
  }));
}

}  // namespace kestrova::providers

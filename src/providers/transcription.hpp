#pragma once
// The transcription client: one WAV recording to one transcript through OpenAI's or Groq's
// speech-to-text service, with the hint words, the health records and the retired-model retry.
//
// Both calls block the calling thread for the whole exchange (up to the client's time limit per
// request); run them on the runtime's blocking pool, never on the main thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "providers/provider_state.hpp"
#include "store/store.hpp"

namespace kestrova::providers {

inline constexpr std::string_view speech_path = "/audio/transcriptions";
inline constexpr std::size_t max_keyword_parts = 500;

// The built-in hint terms followed by each caller hint that no earlier entry already matches
// (same bytes, A-Z compared without case). Hints are not trimmed.
std::vector<std::string> hint_list(std::span<const std::string> hints);

// The speech service's answer.
struct WhisperResponse {
  std::string text;
};

// One attempt with the speech model of the moment.
[[nodiscard]] Result<std::string> transcribe(ProviderState& state, const store::Store& store,
                                             std::span<const std::uint8_t> wav, Provider provider,
                                             const Secret& api_key,
                                             std::span<const std::string> hints);

// Attempts until one succeeds, or fails without naming a retired model, or the speech list is
// exhausted; always the same provider and key.
[[nodiscard]] Result<std::string> transcribe_with_fallback(ProviderState& state,
                                                           const store::Store& store,
                                                           std::span<const std::uint8_t> wav,
                                                           Provider provider, const Secret& api_key,
                                                           std::span<const std::string> hints);

}  // namespace kestrova::providers

namespace kestrova::json {

template <>
struct Record<providers::WhisperResponse> {
  static constexpr std::string_view name = "WhisperResponse";
  static constexpr auto fields = std::make_tuple(field("text", &providers::WhisperResponse::text));
};

}  // namespace kestrova::json

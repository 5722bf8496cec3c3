#pragma once
// The two kinds of provider call; part of the keys of the model-choice and health tables.

#include <string_view>

namespace kestrova::providers {

enum class ApiJob { Transcribe, Format };

// "Transcribe" or "Format", as the model watch writes them to the log.
constexpr std::string_view debug_text(ApiJob job) {
  return job == ApiJob::Transcribe ? "Transcribe" : "Format";
}

}  // namespace kestrova::providers

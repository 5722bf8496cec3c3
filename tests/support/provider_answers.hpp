#pragma once
// The speech and chat services' paths and the answers a fake of them gives.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/json.hpp"

namespace kestrova::test_support {

inline constexpr std::string_view groq_speech = "/openai/v1/audio/transcriptions";
inline constexpr std::string_view groq_chat = "/openai/v1/chat/completions";
inline constexpr std::string_view openai_speech = "/v1/audio/transcriptions";
inline constexpr std::string_view openai_chat = "/v1/chat/completions";

inline std::string transcript_json(std::string_view text) {
  return fmt::format(R"({{"text":{}}})", json::quote(text));
}
inline std::string chat_json(std::string_view content) {
  return fmt::format(R"({{"choices":[{{"message":{{"content":{}}}}}]}})", json::quote(content));
}

}  // namespace kestrova::test_support

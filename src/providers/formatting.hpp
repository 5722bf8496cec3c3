#pragma once
// The formatting client: one rule-processed dictation cleaned by a chat-completion model of
// OpenAI or Groq, with the prompt of the cleanup mode, the health records and the retired-model
// retry.
//
// Both calls block the calling thread for the whole exchange (up to the client's time limit per
// request); run them on the runtime's blocking pool, never on the main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "providers/provider_state.hpp"
#include "store/store.hpp"

namespace kestrova::providers {

inline constexpr std::string_view chat_path = "/chat/completions";

// The user message: the fixed instruction with the dictation between tags, unchanged.
std::string user_message(std::string_view dictation);

// The system prompt of a cleanup mode ("exact", "polished", "professional"; anything else reads
// as exact). A template body counts only in the professional mode.
std::string system_prompt(std::string_view cleanup_mode,
                          std::optional<std::string_view> template_body);

// The request body, compact, keys of every object in ascending byte order; temperature 0.0
// except for the GPT-5 mini models, which take no temperature; Groq's request asks for low
// reasoning effort, no reasoning and at most 4096 completion tokens.
std::string chat_request_body(Provider provider, std::string_view model,
                              std::string_view system_prompt_text, std::string_view user_text);

// The chat service's answer.
struct ChatMessage {
  std::string content;
};
struct ChatChoice {
  ChatMessage message;
};
struct ChatResponse {
  std::vector<ChatChoice> choices;
};

// One attempt with the cleanup model of the moment; the cleanup mode is read anew.
[[nodiscard]] Result<std::string> format_text(ProviderState& state, const store::Store& store,
                                              std::string_view text,
                                              std::optional<std::string_view> template_body,
                                              Provider provider, const Secret& api_key);

// Attempts until one succeeds, or fails without naming a retired model, or the cleanup list is
// exhausted (at most three requests); always the same provider and key.
[[nodiscard]] Result<std::string> format_text_with_fallback(
    ProviderState& state, const store::Store& store, std::string_view text,
    std::optional<std::string_view> template_body, Provider provider, const Secret& api_key);

}  // namespace kestrova::providers

namespace kestrova::json {

template <>
struct Record<providers::ChatMessage> {
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields =
      std::make_tuple(field("content", &providers::ChatMessage::content));
};

template <>
struct Record<providers::ChatChoice> {
  static constexpr std::string_view name = "ChatChoice";
  static constexpr auto fields = std::make_tuple(field("message", &providers::ChatChoice::message));
};

template <>
struct Record<providers::ChatResponse> {
  static constexpr std::string_view name = "ChatResponse";
  static constexpr auto fields =
      std::make_tuple(field("choices", &providers::ChatResponse::choices));
};

}  // namespace kestrova::json

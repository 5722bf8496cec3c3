#pragma once
// What the speech and the formatting clients share about failed attempts: a failure typed by its
// kind inside this layer (the sentence rides along and is all that leaves it), the kind of a failed
// status, what the health table counts of each kind, and the retry past retired models.
//
// Decisions read the kind; the sentence is only ever shown.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/result.hpp"
#include "providers/api_health.hpp"
#include "providers/api_job.hpp"
#include "providers/http_client.hpp"
#include "providers/provider_state.hpp"

namespace kestrova::providers {

// The phrase that the sentence of a retired model shows the user.
inline constexpr std::string_view retired_model_phrase =
    "the provider has switched off the model Kestrova asked for";

enum class FailureKind {
  RetiredModel,  // the model asked for is gone; a later model of the list may serve
  KeyRefused,    // the key was not accepted
  RateLimited,
  OutOfCredit,
  Unavailable,  // a failed status that names none of the above (a server error, an overload)
  Transport,    // no answer: the request could not be made, or no status came back
  BadAnswer,    // a success status whose body is unreadable, malformed, too large or empty
};

struct ProviderFailure {
  FailureKind kind;
  std::string sentence;
};

// One attempt's outcome inside the layer.
template <class T>
using Attempt = std::expected<T, ProviderFailure>;

inline std::unexpected<ProviderFailure> failure(FailureKind kind, std::string sentence) {
  return std::unexpected<ProviderFailure>(ProviderFailure{kind, std::move(sentence)});
}

template <class... Args>
std::unexpected<ProviderFailure> failure(FailureKind kind, fmt::format_string<Args...> pattern,
                                         Args&&... args) {
  return failure(kind, fmt::format(pattern, std::forward<Args>(args)...));
}

// The kind of an answer whose status failed, by the health table's classification; 401 is always
// a refused key, since the classification looks at it first.
constexpr FailureKind failed_status_kind(std::optional<ApiIssue> issue) {
  if (!issue) return FailureKind::Unavailable;
  switch (*issue) {
    case ApiIssue::RateLimited:
      return FailureKind::RateLimited;
    case ApiIssue::OutOfCredit:
      return FailureKind::OutOfCredit;
    case ApiIssue::KeyRejected:
      return FailureKind::KeyRefused;
    case ApiIssue::Unavailable:
      return FailureKind::RetiredModel;
  }
  return FailureKind::Unavailable;
}

inline FailureKind failed_status_kind(std::uint16_t status, std::string_view body) {
  return failed_status_kind(classify_api_failure(status, body));
}

// The issue the health table keeps for a kind; none for the kinds it does not count (no answer, a
// bad answer, a failed status that names no issue).
constexpr std::optional<ApiIssue> health_issue(FailureKind kind) {
  switch (kind) {
    case FailureKind::RetiredModel:
      return ApiIssue::Unavailable;
    case FailureKind::KeyRefused:
      return ApiIssue::KeyRejected;
    case FailureKind::RateLimited:
      return ApiIssue::RateLimited;
    case FailureKind::OutOfCredit:
      return ApiIssue::OutOfCredit;
    case FailureKind::Unavailable:
    case FailureKind::Transport:
    case FailureKind::BadAnswer:
      return std::nullopt;
  }
  return std::nullopt;
}

// Counts a failed attempt in the health table by its kind and passes the outcome on.
template <class T>
[[nodiscard]] Attempt<T> counted(ApiHealth& health, Provider provider, ApiJob job,
                                 Attempt<T> outcome) {
  if (!outcome) {
    if (const auto issue = health_issue(outcome.error().kind)) {
      health.note_api_issue(provider, job, *issue);
    }
  }
  return outcome;
}

// Where a failure leaves the layer: the sentence alone.
template <class T>
[[nodiscard]] Result<T> as_result(Attempt<T> outcome) {
  if (!outcome) return fail(std::move(outcome.error().sentence));
  return std::move(*outcome);
}

// The failure of an answer whose status failed. `job_word` starts its sentence ("Transcription",
// "Formatting"); model() names the model asked for and is called only for a retired model.
template <class Model>
[[nodiscard]] std::unexpected<ProviderFailure> failed_status(Provider provider,
                                                             std::string_view job_word,
                                                             const HttpResponse& answer,
                                                             Model model) {
  const std::string_view failed_body =
      answer.body_error ? std::string_view() : std::string_view(answer.body);
  const FailureKind kind = failed_status_kind(answer.status, failed_body);
  if (kind == FailureKind::RetiredModel) {
    return failure(kind, "{} failed: {} ({}).", job_word, retired_model_phrase, model());
  }
  if (kind == FailureKind::KeyRefused) {
    return failure(kind, "Your {} key was not accepted — check it in AI & API.",
                   provider.display_name());
  }
  return failure(kind, "{} request failed with HTTP status {}.", job_word,
                 status_text(answer.status));
}

// Repeats attempt() while it fails on a retired model and the job's list has a later model to
// step to; any other outcome stands.
template <class AttemptFn>
[[nodiscard]] Attempt<std::string> retry_past_retired_models(ProviderState& state,
                                                             Provider provider, ApiJob job,
                                                             AttemptFn attempt) {
  for (;;) {
    Attempt<std::string> outcome = attempt();
    if (outcome || outcome.error().kind != FailureKind::RetiredModel) return outcome;
    if (!state.model_choice().step_past_retired_model(provider, job)) return outcome;
  }
}

}  // namespace kestrova::providers

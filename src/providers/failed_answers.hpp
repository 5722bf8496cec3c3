#pragma once
// What the speech and the formatting clients share about failed attempts: the sentence of a failed
// status, with its issue noted in the health table, and the retry past retired models.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "providers/api_health.hpp"
#include "providers/api_job.hpp"
#include "providers/http_client.hpp"
#include "providers/provider_state.hpp"

namespace kestrova::providers {

// The phrase in a failure sentence that tells the retry a model has been retired.
inline constexpr std::string_view retired_model_phrase =
    "the provider has switched off the model Kestrova asked for";

// The sentence of an answer whose status failed, once its issue (if any) is in the health table.
// `job_word` starts it ("Transcription", "Formatting"); model() names the model asked for and is
// called only when the answer says that model was retired.
template <class Model>
[[nodiscard]] std::unexpected<std::string> failed_status(ApiHealth& health, Provider provider,
                                                         ApiJob job, std::string_view job_word,
                                                         const HttpResponse& answer, Model model) {
  const std::string_view failed_body =
      answer.body_error ? std::string_view() : std::string_view(answer.body);
  const std::optional<ApiIssue> issue = classify_api_failure(answer.status, failed_body);
  if (issue) health.note_api_issue(provider, job, *issue);
  if (issue == ApiIssue::Unavailable) {
    return fail("{} failed: {} ({}).", job_word, retired_model_phrase, model());
  }
  if (answer.status == 401) {
    return fail("Your {} key was not accepted — check it in AI & API.", provider.display_name());
  }
  return fail("{} request failed with HTTP status {}.", job_word, status_text(answer.status));
}

// Repeats attempt() while it fails naming a retired model and the job's list has a later model to
// step to; any other answer stands.
template <class Attempt>
[[nodiscard]] Result<std::string> retry_past_retired_models(ProviderState& state,
                                                            Provider provider, ApiJob job,
                                                            Attempt attempt) {
  for (;;) {
    Result<std::string> answer = attempt();
    if (answer) return answer;
    if (answer.error().find(retired_model_phrase) == std::string::npos) return answer;
    if (!state.model_choice().step_past_retired_model(provider, job)) return answer;
  }
}

}  // namespace kestrova::providers

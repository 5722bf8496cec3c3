#include "providers/model_watch.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "store/api_keys.hpp"
#include "store/settings.hpp"

namespace kestrova::providers {
namespace {

struct Watch {
  Runtime& runtime;
  const store::Store& store;
  ProviderState& state;
  ModelWatchTimings timings;
};

void schedule_check(const std::shared_ptr<Watch>& watch,
                    std::chrono::steady_clock::duration delay) {
  // The timer keeps itself alive until it fires; the check then waits on the blocking pool, so
  // the workers stay free during the network wait.
  watch->runtime.after(delay, [watch] {
    watch->runtime.spawn_blocking([watch] {
      verify_models_exist(watch->state, watch->store);
      schedule_check(watch, watch->timings.interval);
    });
  });
}

// The offered model names, or none when the answer is unusable or names no model.
std::optional<std::vector<std::string>> offered_models(const HttpResponse& answer) {
  if (!answer.success()) return std::nullopt;
  auto body = answer.text();
  if (!body) return std::nullopt;
  auto document = json::parse(*body);
  if (!document) return std::nullopt;
  const json::Value* data = document->find("data");
  if (data == nullptr || !data->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const json::Value& element : *data->as_array()) {
    const json::Value* id = element.find("id");
    if (id != nullptr && id->is_string()) names.push_back(*id->as_string());
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

void start_model_watch(Runtime& runtime, const store::Store& store, ProviderState& state,
                       ModelWatchTimings timings) {
  auto watch = std::make_shared<Watch>(Watch{runtime, store, state, timings});
  schedule_check(watch, watch->timings.first_check);
}

void verify_models_exist(ProviderState& state, const store::Store& store) {
  for (const Provider provider : {Provider(Provider::OpenAI), Provider(Provider::Groq)}) {
    auto key = store::load_api_key(store, provider);
    if (!key) continue;
    auto client = state.http_client();
    if (!client) return;
    HttpRequest request = HttpRequest::get(state.api_url(provider, models_path));
    request.bearer(*key);
    auto answer = (*client)->send(request);
    if (!answer) continue;
    const auto names = offered_models(*answer);
    if (!names) continue;

    for (const ApiJob job : {ApiJob::Transcribe, ApiJob::Format}) {
      const auto list = model_list(provider, job);
      std::optional<std::size_t> found;
      for (std::size_t position = 0; position < list.size() && !found; ++position) {
        for (const std::string& name : *names) {
          if (name == list[position]) {
            found = position;
            break;
          }
        }
      }
      if (found) {
        if (*found > 0) {
          store::debug_log(store, fmt::format("{} has retired {}; using {} instead",
                                              provider.display_name(), list[0], list[*found]));
        }
        state.model_choice().record(provider, job, *found);
        state.api_health().note_api_ok(provider, job);
      } else {
        store::debug_log(store, fmt::format("{} no longer offers any model Kestrova can use for {}",
                                            provider.display_name(), debug_text(job)));
        state.api_health().note_api_issue(provider, job, ApiIssue::Unavailable);
      }
    }
  }
}

}  // namespace kestrova::providers

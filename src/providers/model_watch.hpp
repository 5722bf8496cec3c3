#pragma once
// The daily model watch: shortly after start-up and then once a day, each provider that has a
// key is asked for its model list, and the model-choice and health tables follow what it still
// offers.

#include <chrono>
#include <string_view>

#include "common/runtime.hpp"
#include "providers/provider_state.hpp"
#include "store/store.hpp"

namespace kestrova::providers {

inline constexpr std::string_view models_path = "/models";

struct ModelWatchTimings {
  // From the start to the first check.
  std::chrono::steady_clock::duration first_check = std::chrono::seconds(20);
  // From the end of one check to the start of the next.
  std::chrono::steady_clock::duration interval = std::chrono::seconds(86'400);
};

// Starts the watch on the runtime and returns at once. The checks run on the blocking pool, the
// waits are the runtime's timers; the watch runs until the runtime shuts down, so the runtime must
// shut down before the store and the provider state go away.
void start_model_watch(Runtime& runtime, const store::Store& store, ProviderState& state,
                       ModelWatchTimings timings = {});

// One check of both providers, OpenAI first. Blocks for the model-list requests.
void verify_models_exist(ProviderState& state, const store::Store& store);

}  // namespace kestrova::providers

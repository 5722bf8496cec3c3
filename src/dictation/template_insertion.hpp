#pragma once
// Template insertion: pastes a stored template's body through the dictation pipeline.

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "dictation/app.hpp"

namespace kestrova::dictation {

// Page command "insert_template" (a task). `done` hears exactly once: success once the body was
// pasted, or the sentence. Refusals before the settings window is hidden answer on this thread.
void insert_template(App& app, std::string_view name, std::function<void(Status)> done);

}  // namespace kestrova::dictation

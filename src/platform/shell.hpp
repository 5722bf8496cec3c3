#pragma once
// The application shell as the core sees it: the main thread's event loop, events to every page
// and the window calls.

#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::platform {

// Every error is the shell's own text. Implementations must be callable from any thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Queues the job for the main thread; jobs run one at a time in the order they were posted.
  // A job that cannot be queued is dropped and the error returned.
  [[nodiscard]] virtual Status post_to_main(std::function<void()> job) = 0;
  // Sends the event with its payload (a JSON text) to every window.
  [[nodiscard]] virtual Status emit_to_all(std::string_view event,
                                           std::string_view json_payload) = 0;
  // Window calls by label ("main", "hud"); carried out on the main thread in the order they were
  // made. A window that does not exist is an error.
  [[nodiscard]] virtual Status show_window(std::string_view label) = 0;
  [[nodiscard]] virtual Status hide_window(std::string_view label) = 0;
};

}  // namespace kestrova::platform

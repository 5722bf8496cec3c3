#pragma once
// The process entry and the application build: one instance per user, the display, the
// compiled-in context (built on its own thread with a large stack), the real desktop layers, the
// windows, the set-up step and the main loop.

#include <functional>
#include <span>
#include <string_view>

#include "providers/provider_state.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"

namespace kestrova::platform {
class WebviewShell;
}

namespace kestrova::shell {

// The compiled-in application context.
struct ApplicationContext {
  const ApplicationRecord* application = nullptr;
  std::span<const WindowRecord> windows;
  std::span<const Asset> assets;
  UpdaterSettings updater;
};

// Checks what the context is made of: the version parses, every window's page is an embedded
// file. The error names what does not hold.
[[nodiscard]] Result<ApplicationContext> build_application_context();

// What only a test build changes: the provider services and endpoints of local servers, and
// observers of the running application. The application itself passes none of these.
struct RunOptions {
  providers::ProviderState::Options providers = {};
  Endpoints endpoints = {};
  // Main thread, once the set-up step has finished.
  std::function<void(platform::WebviewShell&)> on_ready;
  // Main thread, each time a window's page has finished loading.
  std::function<void(std::string_view label, std::string_view uri)> on_page_loaded;
  // Main thread, each time a window's view refused to load an address (in any of its frames).
  std::function<void(std::string_view label, std::string_view uri)> on_navigation_refused;
};

// Runs the application. Returns the exit status only when the program ends before its main loop
// (a second launch handed over: 0); otherwise the process ends inside the loop.
int run(int argc, char** argv, RunOptions options = {});

// Ends the process at once with the status: no work runs at exit, whatever threads are doing.
[[noreturn]] void exit_process(int status);

// Writes the message and a line break to standard error and ends the process with status 101.
[[noreturn]] void stop_with_error(std::string_view message);

// "error while running Kestrova: {}".
std::string running_error(std::string_view description);

}  // namespace kestrova::shell

#pragma once
// The program's command table: the pages' commands by name, their arguments read from the call's
// JSON object in parameter order, run on the caller's (main) thread or as a task on the runtime,
// and answered with the reply's compact JSON text or the command's sentence.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/product.hpp"
#include "common/result.hpp"
#include "dictation/app.hpp"
#include "platform/desktop.hpp"
#include "shell/commands.hpp"

namespace kestrova::shell {

// The services the library and diagnostic commands reach; the application keeps the defaults,
// tests and the test bridge point them at local servers.
struct Endpoints {
  std::string library_base{product::library_base_url};
  std::string support{product::support_endpoint};
};

struct CommandContext {
  dictation::App& app;
  platform::Desktop& desktop;
  Endpoints endpoints = {};
};

// Hears a handled command's answer exactly once: the reply's compact JSON text ("null", "true",
// "\"Fn\"", an object or array), or the rejection sentence. Task commands answer on a runtime
// worker, so the receiver must not assume the caller's thread.
using Reply = std::function<void(Result<std::string>)>;

// Tasks refer to the dispatcher: its owner stops the runtime before the dispatcher goes.
class Dispatcher {
 public:
  explicit Dispatcher(CommandContext context);

  // Exact, case-sensitive match of the whole name. For a name in the table: answers exactly once
  // (a sync command before returning, a task command when its task ends) and returns true. For
  // any other name: returns false and never calls `reply`. The argument object must outlive the
  // call only; task commands copy what they need.
  bool dispatch(std::string_view name, const json::Value& args, Reply reply);

  // The table's command names, in table order.
  static std::span<const std::string_view> command_names();

 private:
  CommandContext context_;
};

}  // namespace kestrova::shell

#pragma once
// The one entry for a page's call, whatever carries it (the web view's message handler or the test
// bridge's HTTP): parse and validate the call, check the calling window and page, route it to the
// shell's commands or the program's dispatcher, and answer it exactly once.
//
// A call is the JSON text {"id": <integer >= 1>, "cmd": "<name>", "args": {<object>}}.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dispatcher.hpp"
#include "shell/shell_commands.hpp"

namespace kestrova::shell {

// Hears the answer: the call's id (0 when the call's id could not be read), whether it succeeded,
// and the JSON text of the value (ok) or of the rejection sentence as a JSON string (not ok). May
// be called on a runtime worker for task commands.
using Answer = std::function<void(std::uint64_t id, bool ok, std::string json_value)>;

class CommandRouter {
 public:
  // `local_origins` are the scheme and authority the local pages are served from, without a
  // trailing "/" (e.g. "kestrova://app", "http://127.0.0.1:4711"); a page counts as local when its
  // address is one of those followed by the path of "main"'s or "hud"'s page, with an optional
  // query or fragment.
  CommandRouter(Dispatcher& dispatcher, ShellCommands& shell_commands,
                std::vector<std::string> local_origins);

  // Never throws; a malformed call, a foreign window or page, or an unknown name is refused.
  void handle(std::string_view message, std::string_view window, std::string_view page_uri,
              Answer answer);

  // Whether the address is one of the local pages.
  bool is_local_page(std::string_view page_uri) const;

 private:
  Dispatcher& dispatcher_;
  ShellCommands& shell_commands_;
  std::vector<std::string> local_origins_;
};

// "Command {name} not found".
std::string not_found_message(std::string_view command);

}  // namespace kestrova::shell

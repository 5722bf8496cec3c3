#include "shell/bridge_protocol.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "shell/config.hpp"
#include "shell/grants.hpp"

namespace kestrova::shell {

namespace {

struct ParsedCall {
  std::uint64_t id = 0;
  std::string cmd;
  json::Value args;
};

std::string invalid_call(std::string_view reason) {
  return fmt::format("Invalid call: {}", reason);
}

// The id is read first so that a call refused for its other members is still answered by id.
Result<ParsedCall> parse_call(std::string_view message, std::uint64_t& id) {
  auto document = json::parse(message);
  if (!document) return fail(invalid_call(document.error()));
  if (!document->is_object()) return fail(invalid_call("the call is not a JSON object"));
  const json::Value* id_value = document->find("id");
  const auto number = id_value == nullptr ? std::nullopt : id_value->as_uint64();
  if (!number || *number == 0) return fail(invalid_call("\"id\" must be a positive integer"));
  id = *number;
  const json::Value* cmd = document->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return fail(invalid_call("\"cmd\" must be a string"));
  const json::Value* args = document->find("args");
  if (args == nullptr || !args->is_object())
    return fail(invalid_call("\"args\" must be an object"));
  return ParsedCall{id, *cmd->as_string(), *args};
}

// Holds the one answer of a call. Whoever ends up with the last copy answers for a command whose
// reply was dropped unheard (a task abandoned when the runtime stops), so no call goes
// unanswered; a second answer is ignored.
class PendingAnswer {
 public:
  PendingAnswer(std::uint64_t id, Answer answer) : id_(id), answer_(std::move(answer)) {}
  ~PendingAnswer() { send(false, json::quote("The command ended without an answer")); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void send(bool ok, std::string json_value) {
    if (answered_.exchange(true)) return;
    answer_(id_, ok, std::move(json_value));
  }
  void reply(Result<std::string> result) {
    if (result)
      send(true, std::move(*result));
    else
      send(false, json::quote(result.error()));
  }

 private:
  std::uint64_t id_;
  Answer answer_;
  std::atomic<bool> answered_{false};
};

bool is_page_window(std::string_view window) {
  const auto windows = granted_windows();
  return std::ranges::find(windows, window) != windows.end();
}

}  // namespace

CommandRouter::CommandRouter(Dispatcher& dispatcher, ShellCommands& shell_commands,
                             std::vector<std::string> local_origins)
    : dispatcher_(dispatcher),
      shell_commands_(shell_commands),
      local_origins_(std::move(local_origins)) {}

bool CommandRouter::is_local_page(std::string_view page_uri) const {
  for (const auto& origin : local_origins_) {
    if (!page_uri.starts_with(origin)) continue;
    auto path = page_uri.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.starts_with('/')) continue;
    path.remove_prefix(1);
    if (std::ranges::any_of(window_records,
                            [path](const WindowRecord& record) { return record.page == path; }))
      return true;
  }
  return false;
}

void CommandRouter::handle(std::string_view message, std::string_view window,
                           std::string_view page_uri, Answer answer) {
  std::uint64_t id = 0;
  auto call = parse_call(message, id);
  auto pending = std::make_shared<PendingAnswer>(id, std::move(answer));
  if (!call) return pending->reply(fail(std::move(call).error()));
  if (!is_page_window(window))
    return pending->reply(fail("Calls from the window {} are not accepted", window));
  if (!is_local_page(page_uri))
    return pending->reply(fail("Calls from the page {} are not accepted", page_uri));

  Reply reply = [pending](Result<std::string> result) { pending->reply(std::move(result)); };
  try {
    if (call->cmd.starts_with(shell_command_prefix)) {
      shell_commands_.handle(call->cmd, call->args, window, std::move(reply));
    } else if (!dispatcher_.dispatch(call->cmd, call->args, reply)) {
      pending->reply(fail(not_found_message(call->cmd)));
    }
  } catch (const std::exception& error) {
    pending->reply(fail("The command {} failed: {}", call->cmd, error.what()));
  }
}

std::string not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace kestrova::shell

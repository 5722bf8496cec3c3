#include "shell/commands.hpp"

#include <fmt/format.h>

namespace kestrova::shell {

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason) {
  return fmt::format("Invalid argument {} of command {}: {}", key, command, reason);
}

std::string missing_key_message(std::string_view command, std::string_view key) {
  return invalid_argument_message(command, key,
                                  fmt::format("command {} missing required key {}", command, key));
}

std::string_view without_position(std::string_view message) {
  const auto at = message.rfind(" at line ");
  return at == std::string_view::npos ? message : message.substr(0, at);
}

}  // namespace kestrova::shell

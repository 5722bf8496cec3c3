#pragma once
// Reading a command's arguments from the call's JSON object, shared by the program's command table
// and the shell's own commands so that both refuse a bad argument with the same sentence.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrova::shell {

// "Invalid argument {key} of command {command}: {reason}".
std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view reason);
// The same, with the reason "command {command} missing required key {key}".
std::string missing_key_message(std::string_view command, std::string_view key);

// The JSON reader's message without its " at line L column C": the position is within the one
// argument's text, which the page never sees.
std::string_view without_position(std::string_view message);

// A reply of nothing is JSON null, a value its compact JSON form, a failure its sentence unchanged.
inline Result<std::string> encode_reply(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}
template <class T>
Result<std::string> encode_reply(const Result<T>& result) {
  if (!result) return fail(result.error());
  return json::to_compact(*result);
}
template <class T>
Result<std::string> encode_reply(const T& value) {
  return json::to_compact(value);
}

// The member `key` of `args` read as T; a missing key or a value of another type is refused.
template <class T>
Result<T> read_argument(std::string_view command, const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr) return fail(missing_key_message(command, key));
  auto typed = json::read<T>(json::to_compact(*value));
  if (!typed) return fail(invalid_argument_message(command, key, without_position(typed.error())));
  return typed;
}

// The same, but an absent member (or null) is none.
template <class T>
Result<std::optional<T>> read_optional_argument(std::string_view command, const json::Value& args,
                                                std::string_view key) {
  const json::Value* value = args.find(key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto typed = read_argument<T>(command, args, key);
  if (!typed) return fail(std::move(typed).error());
  return std::optional<T>(std::move(*typed));
}

}  // namespace kestrova::shell

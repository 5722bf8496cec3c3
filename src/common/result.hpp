#pragma once
// Results: a value or the one user-facing sentence that explains the failure.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kestrova {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

// The failure of a fallible operation, as a sentence the user can read.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> pattern, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(pattern, std::forward<Args>(args)...));
}

// Wraps an underlying failure in the sentence that names the action: with_context(r, "Could not
// save snippets: {}") turns the error "Permission denied" into "Could not save snippets: Permission
// denied" and passes a value through untouched.
template <class T>
Result<T> with_context(Result<T> result, fmt::format_string<const std::string&> pattern) {
  if (!result) return fail(pattern, std::as_const(result.error()));
  return result;
}

// Replaces any underlying failure by a fixed sentence ("Could not save the cleanup mode.").
template <class T>
Result<T> or_sentence(Result<T> result, std::string_view sentence) {
  if (!result) return fail(std::string(sentence));
  return result;
}

// Shorthand for early returns of a failed Result of another value type.
#define KESTROVA_TRY(var, expr)                                                \
  auto var##_result = (expr);                                                  \
  if (!var##_result) return ::kestrova::fail(std::move(var##_result).error()); \
  auto&& var = *var##_result  // NOLINT(bugprone-macro-parentheses): var names the variable

#define KESTROVA_TRY_STATUS(expr)                                                             \
  do {                                                                                        \
    if (auto status_ = (expr); !status_) return ::kestrova::fail(std::move(status_).error()); \
  } while (false)

}  // namespace kestrova

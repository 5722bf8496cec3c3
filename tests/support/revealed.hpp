#pragma once
// A secret's text as a plain string, so a test can compare it and print it when it differs.

#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kestrova::test_support {

inline std::string revealed(const Secret& secret) {
  return std::string(secret.reveal());
}

inline std::optional<std::string> revealed(const std::optional<Secret>& secret) {
  if (!secret) return std::nullopt;
  return revealed(*secret);
}

template <class T>
auto revealed(const Result<T>& result) -> Result<decltype(revealed(*result))> {
  if (!result) return fail(std::string(result.error()));
  return revealed(*result);
}

}  // namespace kestrova::test_support

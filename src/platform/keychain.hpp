#pragma once
// The system's secret store: generic-password items found by service and account.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace kestrova::platform {

// Errors are the layer's own wording: "Couldn't access platform secure storage: {}" for a missing,
// locked or unreachable store, "Platform secure storage failure: {}" for any other failure, and
// "Data is not UTF-8 encoded" for a secret that is not text. A missing item is never an error.
// Every value comes back as a Secret: the layer cannot tell an API key from a plain setting, and
// whatever the system's secret store held is wiped once the caller lets go of it.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's secret, or none when no such item exists.
  virtual Result<std::optional<Secret>> get(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the item.
  virtual Status set(std::string_view service, std::string_view account,
                     std::string_view secret) = 0;
  // Deletes the item; true when it existed, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace kestrova::platform

#pragma once
// The keychain on Linux: the Secret Service (for example gnome-keyring) reached through libsecret.
// An item is found by the attributes "service" and "account" and lives in the default collection.

#include "platform/keychain.hpp"

namespace kestrova::platform {

class SecretKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> get(std::string_view service,
                                         std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;
};

}  // namespace kestrova::platform

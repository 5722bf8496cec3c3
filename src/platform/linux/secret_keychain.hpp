#pragma once
// The keychain on Linux: the Secret Service (for example gnome-keyring) reached through libsecret.
// An item is found by the attributes "service" and "account" and lives in the default collection.
//
// Answers the service gave are kept in memory and served again until the service announces a
// change: any signal it sends from its objects (an item created, changed or deleted, a collection
// locked, added or removed) or a new owner of its bus name forgets them all. The signals are
// taken in the order the bus delivers them, before any answer that follows them, so a kept
// answer is never older than the last change announced ahead of it. Failures are never kept.
//
// The store may be restarted or replaced under a running program (a crash, an update, another
// program taking over the Secret Service). A new owner of the bus name, or a call that finds the
// old owner gone, drops the library's service object, and the call is made once more on a fresh
// connection to the store that runs now.

#include <cstdint>
#include <memory>

#include "platform/keychain.hpp"

namespace kestrova::platform {

class SecretKeychain final : public Keychain {
 public:
  SecretKeychain();
  ~SecretKeychain() override;
  SecretKeychain(const SecretKeychain&) = delete;
  SecretKeychain& operator=(const SecretKeychain&) = delete;

  Result<std::optional<Secret>> get(std::string_view service, std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;

  // How many reads went to the secret service rather than to the kept answers.
  [[nodiscard]] std::uint64_t service_reads() const;

  class Answers;

 private:
  std::unique_ptr<Answers> answers_;
};

}  // namespace kestrova::platform

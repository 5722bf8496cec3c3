#pragma once
// An in-memory keychain for tests: items keyed by service and account, calls recorded (never the
// secrets), and failures on demand.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/keychain.hpp"

namespace kestrova::platform::fake {

class FakeKeychain final : public Keychain {
 public:
  // The texts of the failures this fake produces, in the real layer's wording.
  static constexpr std::string_view unavailable_text =
      "Couldn't access platform secure storage: the secret store is not running";
  static constexpr std::string_view refused_text =
      "Platform secure storage failure: the item cannot be written";
  static constexpr std::string_view not_utf8_text = "Data is not UTF-8 encoded";

  struct Call {
    enum Kind { Get, Set, Remove };
    Kind kind;
    std::string service;
    std::string account;
    friend bool operator==(const Call&, const Call&) = default;
  };

  Result<std::optional<Secret>> get(std::string_view service, std::string_view account) override;
  Status set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;

  // Failures on demand: every call fails as if the store were unreachable; or sets and removes
  // are refused while reads keep working.
  void set_unavailable(bool unavailable);
  void refuse_writes(bool refuse);

  // Runs at the start of every call, after it is recorded and before it looks at or changes
  // anything, on the caller's thread and outside the fake's lock: a test can hold a call there to
  // make the keychain slow at a chosen moment. An empty hook removes it.
  using CallHook = std::function<void(const Call&)>;
  void set_call_hook(CallHook hook);

  // Puts an item in place without recording a call; the bytes may be anything, also non-UTF-8.
  void put(std::string_view service, std::string_view account, std::string_view bytes);
  // Drops an item behind the store's back, as a user deleting it by hand would.
  void lose(std::string_view service, std::string_view account);
  // The item's bytes as held, without recording a call.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;

  std::vector<Call> calls() const;
  void clear_calls();

 private:
  using Key = std::pair<std::string, std::string>;
  // Records the call and runs the hook; the lock is not held.
  void enter(Call::Kind kind, std::string_view service, std::string_view account);

  mutable std::mutex mutex_;
  std::map<Key, Secret> items_;
  std::vector<Call> calls_;
  CallHook hook_;
  bool unavailable_ = false;
  bool refuse_writes_ = false;
};

}  // namespace kestrova::platform::fake

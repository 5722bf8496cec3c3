#include "store/settings_store.hpp"

#include <fmt/format.h>

#include <mutex>

#include "common/product.hpp"
#include "common/text.hpp"
#include "store/mirror.hpp"
#include "store/settings.hpp"

namespace kestrova::store {

namespace {

// One keychain item: the application's service and one setting's account.
class KeyringEntry {
 public:
  KeyringEntry(platform::Keychain& keychain, std::string_view account)
      : keychain_(keychain), account_(account) {}
  Result<std::optional<Secret>> get() const { return keychain_.get(product::identifier, account_); }
  Status set(std::string_view secret) const {
    return keychain_.set(product::identifier, account_, secret);
  }
  Result<bool> remove() const { return keychain_.remove(product::identifier, account_); }

 private:
  platform::Keychain& keychain_;
  std::string_view account_;
};

KeyringEntry keyring_entry(const Store& store, std::string_view account) {
  return KeyringEntry(store.keychain(), account);
}

// The mirror's form of a value; none when an API key cannot be scrambled on this machine.
std::optional<std::string> mirror_value(const Store& store, std::string_view account,
                                        std::string_view value) {
  if (!is_api_key_account(account)) return std::string(value);
  auto keystream = mirror_keystream(store, value.size());
  if (!keystream) return std::nullopt;
  return std::string(mirror_marker) + base64_encode(mirror_decrypt(value, *keystream).reveal());
}

// The item's value when it is not blank; none for a missing or blank item.
Result<std::optional<Secret>> usable_item(const Store& store, std::string_view account) {
  auto stored = keyring_entry(store, account).get();
  if (!stored) return fail(std::move(stored).error());
  if (*stored && !text::is_blank((*stored)->reveal())) return std::move(*stored);
  return std::optional<Secret>();
}

}  // namespace

Result<std::optional<Secret>> load_secret(const Store& store, std::string_view account) {
  KESTROVA_TRY(stored, usable_item(store, account));
  if (stored) return std::move(stored);

  // The restore writes the keychain from the mirror, so it takes the lock that save_key holds and
  // looks at the keychain again under it: a save that finished in between wins over the older
  // mirrored value, and one that starts now waits for the restore.
  std::lock_guard lock(store.mirror_lock());
  KESTROVA_TRY(again, usable_item(store, account));
  if (again) return std::move(again);
  auto mirrored = mirror_get(store, account);
  if (!mirrored) return std::optional<Secret>();
  debug_log(store,
            fmt::format("credential store empty for \"{}\" \u2014 restored from mirror", account));
  (void)keyring_entry(store, account).set(mirrored->reveal());
  return mirrored;
}

Result<std::optional<std::string>> load_key(const Store& store, std::string_view account) {
  KESTROVA_TRY(stored, load_secret(store, account));
  if (!stored) return std::optional<std::string>();
  return std::optional<std::string>(stored->reveal());
}

Status save_key(const Store& store, std::string_view account, std::string_view value) {
  // The keychain holds text: a value that is not UTF-8 could be stored but never read back, and
  // the next save would then rewrite the mirror without the other entries.
  if (!text::is_valid_utf8(value)) {
    return fail(encode_failure(fmt::format("the setting \"{}\"", account)));
  }
  // Held across the keychain write too, so the mirror ends with the same value as the keychain
  // when two saves of one account overlap.
  std::lock_guard lock(store.mirror_lock());
  KESTROVA_TRY_STATUS(keyring_entry(store, account).set(value));

  auto entry = mirror_value(store, account, value);
  if (!entry) return {};  // the key stays in the keychain only
  MirrorMap map = mirror_read(store);
  map.insert_or_assign(std::string(account), json::Value(std::move(*entry)));
  mirror_write(store, map);
  return {};
}

Status clear_key(const Store& store, std::string_view account) {
  std::lock_guard lock(store.mirror_lock());
  auto removed = keyring_entry(store, account).remove();
  if (!removed) return fail(std::move(removed).error());

  MirrorMap map = mirror_read(store);
  if (map.erase(std::string(account)) > 0) mirror_write(store, map);
  return {};
}

Result<bool> key_is_set(const Store& store, std::string_view account) {
  auto stored = keyring_entry(store, account).get();
  if (!stored) return fail(std::move(stored).error());
  if (*stored) return !text::is_blank((*stored)->reveal());
  return mirror_get(store, account).has_value();
}

}  // namespace kestrova::store

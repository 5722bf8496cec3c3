#pragma once
// Settings as keychain items, each successful write recorded in the mirror file
// "settings-mirror.json" so that a lost item can be restored.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/store.hpp"

namespace kestrova::store {

// A secret setting (an API key): the value never leaves the keychain as a plain string.
[[nodiscard]] Result<std::optional<Secret>> load_secret(const Store& store,
                                                        std::string_view account);
// A plain setting, read the same way.
[[nodiscard]] Result<std::optional<std::string>> load_key(const Store& store,
                                                          std::string_view account);
[[nodiscard]] Status save_key(const Store& store, std::string_view account, std::string_view value);
[[nodiscard]] Status clear_key(const Store& store, std::string_view account);
[[nodiscard]] Result<bool> key_is_set(const Store& store, std::string_view account);

}  // namespace kestrova::store

#pragma once
// The user's OpenAI and Groq API keys, kept in the keychain store; the page sees only masks.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "store/types.hpp"

namespace kestrova::store {

// "openai_api_key" or "groq_api_key".
std::string_view api_key_account(Provider provider);

// The provider's stored key; for OpenAI only, else a non-blank "OPENAI_API_KEY" (trimmed).
[[nodiscard]] Result<Secret> load_api_key(const Store& store, Provider provider);
// Stores the trimmed key under the account of Provider::from_id(provider_id).
[[nodiscard]] Status save_api_key(const Store& store, std::string_view provider_id,
                                  std::string_view key);
[[nodiscard]] Status clear_api_key(const Store& store, std::string_view provider_id);
// Which keys are present and their masks; never fails (a store error reads as no key).
KeyStatus api_key_status(const Store& store);
// The display form of one key account: "abcd…wxyz" from 12 characters on, else "saved"; none
// without a key.
std::optional<std::string> masked(const Store& store, std::string_view account);

}  // namespace kestrova::store

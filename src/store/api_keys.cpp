#include "store/api_keys.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/text.hpp"
#include "store/settings_store.hpp"

namespace kestrova::store {

namespace {

constexpr std::string_view openai_account = "openai_api_key";
constexpr std::string_view groq_account = "groq_api_key";
constexpr std::string_view environment_key = "OPENAI_API_KEY";

constexpr std::size_t mask_threshold = 12;  // characters
constexpr std::size_t mask_edge = 4;        // characters shown at each end

std::unexpected<std::string> missing_key(Provider provider) {
  return fail("Add your {} API key in AI & API.", provider.display_name());
}

// Byte offset of the character `count` characters into `text`.
std::size_t char_offset(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (; count > 0 && pos < text.size(); --count) pos += text::decode_at(text, pos).length;
  return pos;
}

}  // namespace

std::string_view api_key_account(Provider provider) {
  return provider == Provider::Groq ? groq_account : openai_account;
}

Result<Secret> load_api_key(const Store& store, Provider provider) {
  auto stored = load_secret(store, api_key_account(provider));
  if (!stored) return fail(std::move(stored).error());
  if (*stored) return std::move(**stored);
  if (provider == Provider::Groq) return missing_key(provider);

  const char* from_environment = std::getenv(std::string(environment_key).c_str());
  if (from_environment != nullptr) {
    const std::string_view value(from_environment);
    if (text::is_valid_utf8(value) && !text::is_blank(value)) return Secret(text::trim(value));
  }
  return missing_key(provider);
}

Status save_api_key(const Store& store, std::string_view provider_id, std::string_view key) {
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty()) return fail("API key is empty");
  const std::string_view account = api_key_account(Provider::from_id(provider_id));
  return or_sentence(save_key(store, account, trimmed),
                     "Could not save API key to the system keychain.");
}

Status clear_api_key(const Store& store, std::string_view provider_id) {
  const std::string_view account = api_key_account(Provider::from_id(provider_id));
  return or_sentence(clear_key(store, account),
                     "Could not remove API key from the system keychain.");
}

KeyStatus api_key_status(const Store& store) {
  KeyStatus status;
  status.active = std::string(active_provider(store).id());
  auto openai_set = key_is_set(store, openai_account);
  status.openai_set = openai_set && *openai_set;
  auto groq_set = key_is_set(store, groq_account);
  status.groq_set = groq_set && *groq_set;
  status.openai_masked = masked(store, openai_account);
  status.groq_masked = masked(store, groq_account);
  return status;
}

std::optional<std::string> masked(const Store& store, std::string_view account) {
  auto stored = load_secret(store, account);
  if (!stored || !*stored) return std::nullopt;
  const std::string_view key = (*stored)->reveal();
  const std::size_t characters = text::char_count(key);
  if (characters < mask_threshold) return "saved";
  const std::size_t head = char_offset(key, mask_edge);
  const std::size_t tail = char_offset(key, characters - mask_edge);
  return fmt::format("{}\u2026{}", key.substr(0, head), key.substr(tail));
}

}  // namespace kestrova::store

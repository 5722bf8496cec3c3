#pragma once
// The mirror file "settings-mirror.json": every successful keychain write is recorded here so a
// lost keychain item can be restored. API keys are kept scrambled with a per-machine keystream
// behind the marker "enc1:" (obscured, not encrypted: anyone who can read the file on this machine
// can unscramble them, which is why the file is owner-only).

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/secret.hpp"
#include "store/store.hpp"

namespace kestrova::store {

using MirrorMap = std::map<std::string, json::Value>;

inline constexpr std::string_view mirror_file_name = "settings-mirror.json";
inline constexpr std::string_view mirror_marker = "enc1:";

// "openai_api_key" and "groq_api_key", compared exactly.
bool is_api_key_account(std::string_view account);

// None when the home folder is unknown.
std::optional<std::filesystem::path> mirror_file_path(const Store& store);
// The whole mirror; empty when the file is missing, unreadable or not a JSON object.
MirrorMap mirror_read(const Store& store);
// Replaces the whole file (owner-only, through a temporary file); failures are ignored. The
// caller holds the store's mirror lock.
void mirror_write(const Store& store, const MirrorMap& map);
// The account's usable mirrored value, unscrambled for API keys; none for anything unusable.
std::optional<Secret> mirror_get(const Store& store, std::string_view account);

// `length` bytes derived from the machine identifier; none when it cannot be read.
std::optional<Secret> mirror_keystream(const Store& store, std::size_t length);
// Byte-wise exclusive-or with the keystream (as long as `bytes`); its own inverse.
Secret mirror_decrypt(std::string_view bytes, const Secret& keystream);

// Standard Base64 with "=" padding; decoding accepts canonical input only.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kestrova::store

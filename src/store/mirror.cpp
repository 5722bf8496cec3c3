#include "store/mirror.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "common/files.hpp"
#include "common/text.hpp"

namespace kestrova::store {
namespace fs = std::filesystem;

namespace {

// Separates this use of the machine identifier from any other digest of it.
constexpr std::string_view keystream_context = "kestrova settings mirror keystream v1";

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> machine_identifier(const Store& store) {
  auto content = files::read_file(store.machine_id_file());
  if (!content) return std::nullopt;
  std::string identifier(text::trim(*content));
  if (identifier.empty()) return std::nullopt;
  return identifier;
}

std::optional<std::array<unsigned char, 32>> sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

void wipe_secret(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

bool is_api_key_account(std::string_view account) {
  return account == "openai_api_key" || account == "groq_api_key";
}

std::optional<fs::path> mirror_file_path(const Store& store) {
  if (!store.data_folder()) return std::nullopt;
  return *store.data_folder() / std::string(mirror_file_name);
}

MirrorMap mirror_read(const Store& store) {
  MirrorMap map;
  auto path = mirror_file_path(store);
  if (!path) return map;
  auto content = files::read_file(*path);
  if (!content || !text::is_valid_utf8(*content)) return map;
  auto document = json::parse(*content);
  if (!document) return map;
  const json::Object* object = document->as_object();
  if (object == nullptr) return map;
  // A key written twice keeps its last value.
  for (const json::Member& member : *object) map.insert_or_assign(member.key, member.value);
  return map;
}

void mirror_write(const Store& store, const MirrorMap& map) {
  auto path = mirror_file_path(store);
  if (!path) return;
  (void)files::create_folders(path->parent_path(), data_folder_mode);
  // The callers hold the mirror lock, so a temporary file beside it is left from a crash (and may
  // hold a scrambled key).
  files::remove_stale_temporaries(*path);
  // Owner-only: the scrambled keys in it can be unscrambled by anyone who reads it here.
  (void)files::write_file_atomic(*path, json::to_pretty(map),
                                 fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<std::string> mirror_get(const Store& store, std::string_view account) {
  const MirrorMap map = mirror_read(store);
  auto found = map.find(std::string(account));
  if (found == map.end()) return std::nullopt;
  const std::string* stored = found->second.as_string();
  if (stored == nullptr) return std::nullopt;

  std::string value;
  if (is_api_key_account(account)) {
    if (stored->size() < mirror_marker.size() || !stored->starts_with(mirror_marker)) {
      return std::nullopt;
    }
    auto scrambled = base64_decode(std::string_view(*stored).substr(mirror_marker.size()));
    if (!scrambled) return std::nullopt;
    auto keystream = mirror_keystream(store, scrambled->size());
    if (!keystream) {
      wipe_secret(*scrambled);
      return std::nullopt;
    }
    value = mirror_decrypt(*scrambled, *keystream);
    wipe_secret(*scrambled);
    wipe_secret(*keystream);
    if (!text::is_valid_utf8(value)) {
      wipe_secret(value);
      return std::nullopt;
    }
  } else {
    value = *stored;
  }
  if (text::is_blank(value)) {
    wipe_secret(value);
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> mirror_keystream(const Store& store, std::size_t length) {
  auto identifier = machine_identifier(store);
  if (!identifier) return std::nullopt;
  std::string keystream;
  keystream.reserve(length + 32);
  std::string block_input;
  for (std::uint32_t counter = 0; keystream.size() < length; ++counter) {
    block_input.assign(keystream_context);
    block_input.push_back('\0');
    block_input.append(*identifier);
    block_input.push_back('\0');
    for (int shift = 24; shift >= 0; shift -= 8) {
      block_input.push_back(static_cast<char>((counter >> shift) & 0xFFu));
    }
    auto digest = sha256(block_input);
    if (!digest) {
      wipe_secret(keystream);
      wipe_secret(block_input);
      wipe_secret(*identifier);
      return std::nullopt;
    }
    keystream.append(reinterpret_cast<const char*>(digest->data()), digest->size());
    OPENSSL_cleanse(digest->data(), digest->size());
  }
  wipe_secret(block_input);
  wipe_secret(*identifier);
  keystream.resize(length);
  return keystream;
}

std::string mirror_decrypt(std::string_view bytes, std::string_view keystream) {
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size() && i < keystream.size(); ++i) {
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^
                               static_cast<unsigned char>(keystream[i]));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t digits = text.size() - padding;
  for (std::size_t i = 0; i < digits; ++i) {
    if (base64_digit(text[i]) < 0) return std::nullopt;
  }
  // Canonical form only: the bits that padding leaves over must be zero.
  if (padding > 0) {
    const int last = base64_digit(text[digits - 1]);
    const int unused_mask = padding == 2 ? 0x0F : 0x03;
    if ((last & unused_mask) != 0) return std::nullopt;
  }
  std::string out(3 * (text.size() / 4), '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0 || static_cast<std::size_t>(written) != out.size()) {
    wipe_secret(out);
    return std::nullopt;
  }
  out.resize(out.size() - padding);
  return out;
}

}  // namespace kestrova::store

#include "store/mirror.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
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

std::optional<Secret> machine_identifier(const Store& store) {
  auto content = files::read_file(store.machine_id_file());
  if (!content) return std::nullopt;
  Secret identifier(text::trim(*content));
  Secret::wipe(*content);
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

std::optional<Secret> mirror_get(const Store& store, std::string_view account) {
  const MirrorMap map = mirror_read(store);
  auto found = map.find(std::string(account));
  if (found == map.end()) return std::nullopt;
  const std::string* stored = found->second.as_string();
  if (stored == nullptr) return std::nullopt;

  Secret value;
  if (is_api_key_account(account)) {
    if (stored->size() < mirror_marker.size() || !stored->starts_with(mirror_marker)) {
      return std::nullopt;
    }
    auto decoded = base64_decode(std::string_view(*stored).substr(mirror_marker.size()));
    if (!decoded) return std::nullopt;
    const Secret scrambled(std::move(*decoded));
    auto keystream = mirror_keystream(store, scrambled.size());
    if (!keystream) return std::nullopt;
    value = mirror_decrypt(scrambled.reveal(), *keystream);
    if (!text::is_valid_utf8(value.reveal())) return std::nullopt;
  } else {
    value = Secret(*stored);
  }
  if (text::is_blank(value.reveal())) return std::nullopt;
  return value;
}

std::optional<Secret> mirror_keystream(const Store& store, std::size_t length) {
  auto identifier = machine_identifier(store);
  if (!identifier) return std::nullopt;
  Secret keystream;
  for (std::uint32_t counter = 0; keystream.size() < length; ++counter) {
    Secret block_input(keystream_context);
    block_input.append(std::string_view("\0", 1));
    block_input.append(identifier->reveal());
    block_input.append(std::string_view("\0", 1));
    for (int shift = 24; shift >= 0; shift -= 8) {
      const char byte = static_cast<char>((counter >> shift) & 0xFFu);
      block_input.append(std::string_view(&byte, 1));
    }
    auto digest = sha256(block_input.reveal());
    if (!digest) return std::nullopt;
    const std::size_t wanted = std::min(digest->size(), length - keystream.size());
    keystream.append(std::string_view(reinterpret_cast<const char*>(digest->data()), wanted));
    // The digest is a plain array on the stack, which no allocator wipes.
    OPENSSL_cleanse(digest->data(), digest->size());
  }
  return keystream;
}

Secret mirror_decrypt(std::string_view bytes, const Secret& keystream) {
  const std::string_view stream = keystream.reveal();
  Secret out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = i < stream.size() ? static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                                            static_cast<unsigned char>(stream[i]))
                                        : bytes[i];
    out.append(std::string_view(&byte, 1));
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
    Secret::wipe(out);  // may hold part of a scrambled key
    return std::nullopt;
  }
  out.resize(out.size() - padding);
  return out;
}

}  // namespace kestrova::store

#include "shell/updater_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace kestrova::shell {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t key_line_bytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_line_bytes = 2 + 8 + crypto_sign_BYTES;

Status start_sodium() {
  if (sodium_init() < 0) return fail("The signature library could not start.");
  return {};
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string_view trim_end(std::string_view text, std::string_view characters) {
  const std::size_t end = text.find_last_not_of(characters);
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(trim_end(text.substr(0, end), "\r"));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<MinisignKey> read_key_line(std::string_view line) {
  const auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != key_line_bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("The update signing key is not valid.");
  }
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, key.id.size(), key.id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

bool ed25519_valid(const unsigned char* signature, std::string_view message,
                   const MinisignKey& key) {
  return crypto_sign_verify_detached(signature,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

Result<MinisignKey> read_public_key(std::string_view text) {
  KESTROVA_TRY_STATUS(start_sodium());
  const std::string_view trimmed = trim_end(text, " \r\n");
  if (trimmed.size() == 56) return read_key_line(trimmed);  // the key line alone
  const auto file = decode_base64(trimmed);
  if (!file) return fail("The update signing key is not valid.");
  const std::vector<std::string_view> lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return fail("The update signing key is not valid.");
  }
  return read_key_line(lines[1]);
}

Result<std::string> verify_signature(std::string_view message, std::string_view signature_text,
                                     const MinisignKey& key) {
  KESTROVA_TRY_STATUS(start_sodium());
  const std::vector<std::string_view> lines = lines_of(signature_text);
  const auto unreadable = [] { return fail("The update package's signature could not be read."); };
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return unreadable();
  }
  const auto signature = decode_base64(lines[1]);
  const auto global_signature = decode_base64(lines[3]);
  if (!signature || signature->size() != signature_line_bytes || !global_signature ||
      global_signature->size() != crypto_sign_BYTES) {
    return unreadable();
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm != "Ed" && algorithm != "ED") return unreadable();
  if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2)) {
    return fail("The update package was signed with another key.");
  }

  const unsigned char* package_signature = signature->data() + 10;
  bool valid = false;
  if (algorithm == "ED") {
    // The prehashed form signs the BLAKE2b-512 digest of the file instead of the file.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    valid = ed25519_valid(
        package_signature,
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), key);
  } else {
    valid = ed25519_valid(package_signature, message, key);
  }
  if (!valid) return fail("The update package does not match its signature.");

  // The global signature covers the package signature followed by the trusted comment.
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  std::string covered(reinterpret_cast<const char*>(package_signature), crypto_sign_BYTES);
  covered.append(comment);
  if (!ed25519_valid(global_signature->data(), covered, key)) {
    return fail("The trusted comment of the update package's signature has been altered.");
  }
  return std::string(comment);
}

}  // namespace kestrova::shell

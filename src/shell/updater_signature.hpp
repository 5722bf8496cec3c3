#pragma once
// Minisign signatures over update packages: the public key in its compiled-in form, and the check
// of a detached signature (both the plain Ed25519 form and the BLAKE2b-512 prehashed one) together
// with its trusted comment.

#include <array>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrova::shell {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// Reads a public key given as the Base64 text of a whole minisign public-key file (its comment
// line and its key line), or as the key line alone.
[[nodiscard]] Result<MinisignKey> read_public_key(std::string_view text);

// Checks the text of a ".minisig" file against `message`. On success the value is the trusted
// comment, which the global signature covers; on failure the error says what did not match.
[[nodiscard]] Result<std::string> verify_signature(std::string_view message,
                                                   std::string_view signature_text,
                                                   const MinisignKey& key);

}  // namespace kestrova::shell

// minisign signatures of update packages, checked with libsodium: a public key (2-byte algorithm
// "Ed", 8-byte key id, 32-byte Ed25519 key) and a signature file whose signature covers the file
// itself ("Ed", the legacy form) or its BLAKE2b-512 hash ("ED"), followed by a trusted comment and a
// global signature over the signature and that comment. Every failure names what did not hold.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The signature text and the key text are small; anything longer is refused unread.
inline constexpr std::size_t kMinisignTextBudget = 16 * 1024;

// What a build without the maker's key says of itself.
inline constexpr const char* kNoUpdateKeyText = "No public key is configured, so no update can be verified.";

// The configured key: base64 of the public-key file's text (an "untrusted comment:" line, then the
// key line), or the key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view configured);

// A signature as a feed carries it: base64 of the .minisig file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view encoded);

// Checks `data` against the signature and the key; fails with the verifier's text.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> data);

// Both steps at once, as the updater uses them.
Status verify_package_signature(std::string_view configured_key, std::string_view encoded_signature,
                                std::span<const std::uint8_t> data);

}  // namespace quorla

/*
 * Decodes a minisign public key and signature and checks a package's bytes against them.
 * verify_package_signature runs the whole path: parse the key, parse the signature, then
 * verify_minisign compares key ids and checks two signatures, one over the package and one over
 * the trusted comment. Each step ends the path on failure, so success means that both signatures
 * held. The parsers copy what they need into fixed arrays and keep no views of the input.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace quorla {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0 on the first start and 1 when already started, so both count as ready. The
  // static runs it once, also across threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64 (padding required); none when the text is not exactly that.
std::optional<std::vector<std::uint8_t>> strict_base64(std::string_view text) {
  // Room for each full group of four characters plus one spare group: 56 characters get 45 bytes,
  // of which 42 are used.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so white space inside the text ends the decoding. Because
  // an end pointer is passed, libsodium can succeed on a leading part; comparing it with the
  // text's end demands that all was read.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines are views into the text, so the caller's string must outlive them. "a\r\nb\n\n" gives
// "a" and "b"; an empty line in the middle is kept and counts.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text = text.substr(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string s;
  // Last byte first, because the id is shown as a little-endian number: bytes 01 to 08 read
  // "0807060504030201".
  for (int i = 7; i >= 0; --i) s += fmt::format("{:02X}", id[i]);
  return s;
}

std::string decoded_text(std::string_view encoded) {
  auto bytes = strict_base64(encoded);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view configured) {
  configured = trim(configured);
  if (configured.empty()) return fail(kNoUpdateKeyText);
  if (configured.size() > kMinisignTextBudget) return fail("The updater's public key could not be read: it is too long.");
  // The key line alone is 56 characters of base64; the configured form wraps the whole file again.
  std::string text = decoded_text(configured);
  std::string_view key_line = configured;
  // Tells the two accepted forms apart. A bare key line decodes to bytes that begin with "Ed", not
  // with the comment, so key_line then stays the configured text. A failed decode gives empty text
  // and is caught by the strict decode below.
  if (text.rfind(kUntrusted, 0) == 0) {
    auto lines = text_lines(text);
    if (lines.size() != 2) return fail("The updater's public key could not be read: it is not a minisign public key.");
    key_line = trim(lines[1]);
  }
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which explains the
  // offsets 2 and 10 below.
  auto bytes = strict_base64(key_line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("The updater's public key could not be read: it is not a minisign public key.");
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view encoded) {
  auto bad = [](std::string_view why) { return fail(fmt::format("The update's signature could not be read: {}.", why)); };
  encoded = trim(encoded);
  if (encoded.size() > kMinisignTextBudget) return bad("it is too long");
  auto decoded = strict_base64(encoded);
  if (!decoded) return bad("it is not base64");
  std::string text(decoded->begin(), decoded->end());
  auto lines = text_lines(text);
  if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return bad("it is not a minisign signature");
  auto sig = strict_base64(trim(lines[1]));
  auto global = strict_base64(trim(lines[3]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad("it is not a minisign signature");
  MinisignSignature out;
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return bad("its algorithm is not Ed25519");
  out.prehashed = (*sig)[1] == 'D';
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // Kept untrimmed, because the global signature covers these exact bytes; a space lost here would
  // make it fail.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("The signature could not be checked: libsodium did not start.");
  // Compared first so that a package signed with another key gets its own message instead of being
  // called damaged.
  if (sig.key_id != key.key_id)
    return fail(fmt::format("The update is signed with another key (key id {}; this program trusts {}).",
                            key_id_text(sig.key_id), key_id_text(key.key_id)));
  int verified;
  if (sig.prehashed) {
    // Unkeyed BLAKE2b at its full 64 bytes. The signature covers this digest, so hash length and
    // key must stay as they are.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    verified = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.public_key.data());
  }
  if (verified != 0) return fail("The update's signature does not match the package: it was changed or damaged.");
  // The signed message is the 64 signature bytes directly followed by the comment, without
  // algorithm, key id or line break.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.public_key.data()) != 0)
    return fail("The update's signature does not match its trusted comment: it was changed.");
  return {};
}

Status verify_package_signature(std::string_view configured_key, std::string_view encoded_signature,
                                std::span<const std::uint8_t> data) {
  auto key = parse_minisign_key(configured_key);
  if (!key) return key.take_error();
  auto sig = parse_minisign_signature(encoded_signature);
  if (!sig) return sig.take_error();
  return verify_minisign(*key, *sig, data);
}

}  // namespace quorla

#include "formats/office_encryption.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "formats/base64.h"
#include "formats/compound_file.h"
#include "formats/office_package.h"
#include "formats/span_reader.h"

namespace quorla {

namespace {

using KeyBytes = std::vector<std::uint8_t>;
using KeySpan = std::span<const std::uint8_t>;

// "VelvetSweatshop" as the UTF-16LE bytes every key derivation starts from.
KeyBytes default_password_bytes() {
  static constexpr std::string_view kDefaultPassword = "VelvetSweatshop";
  KeyBytes out;
  for (char c : kDefaultPassword) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

KeyBytes le32_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

KeyBytes concat_bytes(KeySpan a, KeySpan b) {
  KeyBytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// RC4 lives in OpenSSL's legacy provider: it is loaded into a library context of our own, so the
// rest of the process keeps OpenSSL's defaults.
const EVP_CIPHER* rc4_cipher() {
  static const EVP_CIPHER* cipher = [] () -> const EVP_CIPHER* {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (!context) return nullptr;
    if (!OSSL_PROVIDER_load(context, "legacy") || !OSSL_PROVIDER_load(context, "default")) return nullptr;
    return EVP_CIPHER_fetch(context, "RC4", nullptr);
  }();
  return cipher;
}

const EVP_MD* digest_named(std::string_view name) {
  if (name == "SHA1" || name == "SHA-1") return EVP_sha1();
  if (name == "SHA256" || name == "SHA-256") return EVP_sha256();
  if (name == "SHA384" || name == "SHA-384") return EVP_sha384();
  if (name == "SHA512" || name == "SHA-512") return EVP_sha512();
  if (name == "MD5") return EVP_md5();
  return nullptr;
}

std::optional<KeyBytes> hash_of(const EVP_MD* md, KeySpan a, KeySpan b = {}) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  KeyBytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr) || !EVP_DigestUpdate(ctx.get(), a.data(), a.size()) ||
      !EVP_DigestUpdate(ctx.get(), b.data(), b.size()) || !EVP_DigestFinal_ex(ctx.get(), out.data(), &size))
    return std::nullopt;
  out.resize(size);
  return out;
}

std::atomic<std::uint64_t> rounds_done{0};

// H0 = H(salt + password), then `rounds` times H(round number + previous), as both ECMA-376
// encryptions derive their keys.
std::optional<KeyBytes> spun_hash(const EVP_MD* md, KeySpan salt, std::uint32_t rounds) {
  auto h = hash_of(md, salt, default_password_bytes());
  if (!h) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return std::nullopt;
  rounds_done.fetch_add(rounds, std::memory_order_relaxed);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    const KeyBytes round = le32_bytes(i);
    unsigned int size = 0;
    if (!EVP_DigestInit_ex(ctx.get(), md, nullptr) || !EVP_DigestUpdate(ctx.get(), round.data(), round.size()) ||
        !EVP_DigestUpdate(ctx.get(), h->data(), h->size()) || !EVP_DigestFinal_ex(ctx.get(), h->data(), &size))
      return std::nullopt;
  }
  return h;
}

// One pass of a cipher without padding; the input's length must suit it.
std::optional<KeyBytes> decrypt_block(const EVP_CIPHER* cipher, KeySpan key, KeySpan iv, KeySpan input) {
  if (!cipher) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr)) return std::nullopt;
  if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1) return std::nullopt;
  if (static_cast<std::size_t>(EVP_CIPHER_CTX_get_iv_length(ctx.get())) > iv.size()) return std::nullopt;
  if (!EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data()))
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  KeyBytes out(input.size() + 32);
  int n = 0, tail = 0;
  if (!EVP_DecryptUpdate(ctx.get(), out.data(), &n, input.data(), static_cast<int>(input.size())) ||
      !EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail))
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

const EVP_CIPHER* aes_cipher(std::size_t key_bytes, bool cbc) {
  switch (key_bytes) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default: return nullptr;
  }
}

bool same_prefix(KeySpan a, KeySpan b, std::size_t n) {
  return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// What a header says of the default password: it opens the file, the file is locked with another
// (or in a way we cannot verify), or the header does not hold what its form needs.
enum class Check { opens, locked, damaged };

OfficeEncryption verdict_of(Check check) {
  switch (check) {
    case Check::opens: return OfficeEncryption::default_password;
    case Check::locked: return OfficeEncryption::password;
    case Check::damaged: break;
  }
  return OfficeEncryption::damaged;
}

// --- Office Open XML -------------------------------------------------------------------------

constexpr std::uint32_t kAlgAes128 = 0x660E, kAlgAes192 = 0x660F, kAlgAes256 = 0x6610, kAlgRc4 = 0x6801;
constexpr std::uint32_t kHashSha1 = 0x8004;

// The standard encryption (ECMA-376 with AES): 50,000 rounds of SHA-1, the key stretched through
// the two pads, the verifier and its hash decrypted with AES in ECB mode. `key` receives the
// package's key when the default password opens it.
Check standard_check(SpanReader r, KeyBytes* key_out) {
  auto flags = r.u32(), header_size = r.u32();
  if (!flags || !header_size) return Check::damaged;
  auto header = r.bytes(*header_size);
  if (!header) return Check::damaged;
  SpanReader h(*header, ByteOrder::little);
  h.skip(8);  // flags again, extra size
  auto alg = h.u32(), hash = h.u32(), key_bits = h.u32();
  if (!alg || !hash || !key_bits) return Check::damaged;
  auto salt_size = r.u32();
  auto salt = r.bytes(16), verifier = r.bytes(16);
  auto hash_size = r.u32();
  auto verifier_hash = r.bytes(32);
  if (!salt_size || *salt_size != 16 || !salt || !verifier || !hash_size || !verifier_hash || *hash_size != 20)
    return Check::damaged;
  if (*hash != 0 && *hash != kHashSha1) return Check::locked;
  std::size_t key_bytes = 0;
  if (*alg == kAlgAes128) key_bytes = 16;
  else if (*alg == kAlgAes192) key_bytes = 24;
  else if (*alg == kAlgAes256) key_bytes = 32;
  else return Check::locked;
  if (*key_bits != key_bytes * 8) return Check::locked;

  const EVP_MD* sha1 = EVP_sha1();
  auto h0 = spun_hash(sha1, *salt, 50'000);
  if (!h0) return Check::locked;
  auto final_hash = hash_of(sha1, *h0, le32_bytes(0));
  if (!final_hash) return Check::locked;
  std::array<std::uint8_t, 64> pad1, pad2;
  pad1.fill(0x36);
  pad2.fill(0x5C);
  for (std::size_t i = 0; i < final_hash->size(); ++i) {
    pad1[i] ^= (*final_hash)[i];
    pad2[i] ^= (*final_hash)[i];
  }
  auto x1 = hash_of(sha1, pad1), x2 = hash_of(sha1, pad2);
  if (!x1 || !x2) return Check::locked;
  const KeyBytes x3 = concat_bytes(*x1, *x2);
  const KeySpan key(x3.data(), key_bytes);
  auto plain = decrypt_block(aes_cipher(key_bytes, false), key, {}, *verifier);
  auto plain_hash = decrypt_block(aes_cipher(key_bytes, false), key, {}, *verifier_hash);
  if (!plain || !plain_hash) return Check::locked;
  auto expected = hash_of(sha1, *plain);
  if (!expected || !same_prefix(*expected, *plain_hash, 20)) return Check::locked;
  if (key_out) key_out->assign(key.begin(), key.end());
  return Check::opens;
}

std::string_view xml_local(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The key for one block of the agile encryption: H(spun hash + block key), cut or padded with 0x36
// to the key's length.
std::optional<KeyBytes> agile_key(const EVP_MD* md, KeySpan spun, KeySpan block_key, std::size_t key_bytes) {
  auto h = hash_of(md, spun, block_key);
  if (!h) return std::nullopt;
  h->resize(key_bytes, 0x36);
  return h;
}

// What decrypting an agile package takes: the package's own key, and its key data (the hash, the
// salt and the block size each segment's IV is made from).
struct AgileKey {
  KeyBytes secret;
  const EVP_MD* md = nullptr;
  KeyBytes salt;
  std::size_t block = 16;
};

// The agile encryption: its password key encryptor names the hash, the rounds, the cipher and the
// encrypted verifier input and hash, each verified as the format describes; with `out`, the
// package's key is decrypted too and the key data read.
Check agile_check(KeySpan xml, AgileKey* out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return Check::damaged;
  pugi::xml_node key, data;
  bool root = false;
  for (const auto& top : doc.children()) {
    if (xml_local(top) != "encryption") continue;
    root = true;
    for (const auto& part : top.children()) {
      if (xml_local(part) == "keyData") data = part;
      if (xml_local(part) != "keyEncryptors") continue;
      for (const auto& encryptor : part.children()) {
        if (xml_local(encryptor) != "keyEncryptor" ||
            std::string_view(encryptor.attribute("uri").value()) !=
                "http://schemas.microsoft.com/office/2006/keyEncryptor/password")
          continue;
        for (const auto& child : encryptor.children())
          if (xml_local(child) == "encryptedKey") key = child;
      }
    }
  }
  if (!root) return Check::damaged;
  if (!key) return Check::locked;  // a certificate's key encryptor only
  const EVP_MD* md = digest_named(key.attribute("hashAlgorithm").value());
  if (!md) return Check::locked;
  const std::string_view cipher = key.attribute("cipherAlgorithm").value();
  const std::string_view chaining = key.attribute("cipherChaining").value();
  if (cipher != "AES" || chaining != "ChainingModeCBC") return Check::locked;
  const unsigned long long spin = key.attribute("spinCount").as_ullong(ULLONG_MAX);
  const unsigned key_bits = key.attribute("keyBits").as_uint(0);
  const unsigned hash_size = key.attribute("hashSize").as_uint(0);
  const unsigned block_size = key.attribute("blockSize").as_uint(0);
  if (spin == ULLONG_MAX || key_bits == 0 || hash_size != static_cast<unsigned>(EVP_MD_get_size(md)))
    return Check::damaged;
  if (spin > kEncryptionMaxSpinCount || key_bits % 8 != 0 || !aes_cipher(key_bits / 8, true) || block_size != 16)
    return Check::locked;
  const KeyBytes salt = decode_base64_lenient(key.attribute("saltValue").value());
  const KeyBytes input = decode_base64_lenient(key.attribute("encryptedVerifierHashInput").value());
  const KeyBytes value = decode_base64_lenient(key.attribute("encryptedVerifierHashValue").value());
  if (salt.size() < block_size || input.empty() || input.size() % block_size || value.size() % block_size ||
      value.size() < hash_size)
    return Check::damaged;
  static constexpr std::uint8_t kInputBlock[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
  static constexpr std::uint8_t kValueBlock[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
  static constexpr std::uint8_t kKeyBlock[8] = {0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6};
  auto spun = spun_hash(md, salt, static_cast<std::uint32_t>(spin));
  if (!spun) return Check::locked;
  const std::size_t key_bytes = key_bits / 8;
  auto k1 = agile_key(md, *spun, kInputBlock, key_bytes), k2 = agile_key(md, *spun, kValueBlock, key_bytes);
  if (!k1 || !k2) return Check::locked;
  const KeySpan iv(salt.data(), block_size);
  auto plain_input = decrypt_block(aes_cipher(key_bytes, true), *k1, iv, input);
  auto plain_value = decrypt_block(aes_cipher(key_bytes, true), *k2, iv, value);
  if (!plain_input || !plain_value || plain_input->size() < salt.size()) return Check::locked;
  auto expected = hash_of(md, KeySpan(plain_input->data(), salt.size()));
  if (!expected || !same_prefix(*expected, *plain_value, hash_size)) return Check::locked;
  if (!out) return Check::opens;

  // The package's key, and the key data its segments are decrypted with.
  const KeyBytes sealed = decode_base64_lenient(key.attribute("encryptedKeyValue").value());
  auto k3 = agile_key(md, *spun, kKeyBlock, key_bytes);
  if (!k3 || sealed.empty() || sealed.size() % block_size) return Check::damaged;
  auto secret = decrypt_block(aes_cipher(key_bytes, true), *k3, iv, sealed);
  if (!secret || secret->size() < key_bytes) return Check::damaged;
  secret->resize(key_bytes);
  if (!data) return Check::damaged;
  const EVP_MD* data_md = digest_named(data.attribute("hashAlgorithm").value());
  const unsigned data_bits = data.attribute("keyBits").as_uint(0);
  const unsigned data_block = data.attribute("blockSize").as_uint(0);
  KeyBytes data_salt = decode_base64_lenient(data.attribute("saltValue").value());
  if (!data_md || data_bits != key_bits || data_block != 16 || data_salt.empty() ||
      std::string_view(data.attribute("cipherAlgorithm").value()) != "AES" ||
      std::string_view(data.attribute("cipherChaining").value()) != "ChainingModeCBC")
    return Check::damaged;
  out->secret = std::move(*secret);
  out->md = data_md;
  out->salt = std::move(data_salt);
  out->block = data_block;
  return Check::opens;
}

// --- xls -------------------------------------------------------------------------------------

constexpr std::uint16_t kXlsBof = 0x0809, kXlsFilePass = 0x002F;

// How each 1,024-byte block of an RC4-encrypted workbook stream is keyed: Office 97's RC4 hashes
// the first 40 bits of its stretched password with the block number through MD5; RC4 through
// CryptoAPI hashes its password hash with the block number through SHA-1 and keeps `bits`.
struct Rc4Key {
  bool cryptoapi = false;
  KeyBytes base;
  std::uint32_t bits = 128;
  std::optional<KeyBytes> block_key(std::uint32_t block) const {
    if (!cryptoapi) return hash_of(EVP_md5(), base, le32_bytes(block));
    auto h = hash_of(EVP_sha1(), base, le32_bytes(block));
    if (!h) return std::nullopt;
    h->resize(bits / 8);
    if (bits == 40) h->resize(16, 0);
    return h;
  }
};

// RC4 as Office 97 keys it: MD5 of the password cut to 40 bits, 16 times with the salt, MD5 again
// cut to 40 bits with the block number; the verifier and its hash are one stream.
Check rc4_check(SpanReader r, Rc4Key* out) {
  auto salt = r.bytes(16), verifier = r.bytes(16), verifier_hash = r.bytes(16);
  if (!salt || !verifier || !verifier_hash) return Check::damaged;
  const EVP_MD* md5 = EVP_md5();
  auto h0 = hash_of(md5, default_password_bytes());
  if (!h0) return Check::locked;
  KeyBytes repeated;
  for (int i = 0; i < 16; ++i) {
    repeated.insert(repeated.end(), h0->begin(), h0->begin() + 5);
    repeated.insert(repeated.end(), salt->begin(), salt->end());
  }
  auto h1 = hash_of(md5, repeated);
  if (!h1) return Check::locked;
  Rc4Key key{false, KeyBytes(h1->begin(), h1->begin() + 5), 128};
  auto block = key.block_key(0);
  if (!block) return Check::locked;
  auto plain = decrypt_block(rc4_cipher(), *block, {}, concat_bytes(*verifier, *verifier_hash));
  if (!plain || plain->size() != 32) return Check::locked;
  auto expected = hash_of(md5, KeySpan(plain->data(), 16));
  if (!expected || !same_prefix(*expected, KeySpan(plain->data() + 16, 16), 16)) return Check::locked;
  if (out) *out = std::move(key);
  return Check::opens;
}

// RC4 through CryptoAPI: SHA-1 of salt and password, then with the block number; a 40-bit key is
// padded to 128 bits with zeros.
Check rc4_cryptoapi_check(SpanReader r, Rc4Key* out) {
  auto flags = r.u32(), header_size = r.u32();
  if (!flags || !header_size) return Check::damaged;
  auto header = r.bytes(*header_size);
  if (!header) return Check::damaged;
  SpanReader h(*header, ByteOrder::little);
  h.skip(8);
  auto alg = h.u32(), hash = h.u32(), key_bits = h.u32();
  if (!alg || !hash || !key_bits) return Check::damaged;
  auto salt_size = r.u32();
  auto salt = r.bytes(16), verifier = r.bytes(16);
  auto hash_size = r.u32();
  auto verifier_hash = r.bytes(20);
  if (!salt_size || *salt_size != 16 || !salt || !verifier || !hash_size || !verifier_hash || *hash_size != 20)
    return Check::damaged;
  if (*alg != kAlgRc4 || (*hash != kHashSha1 && *hash != 0)) return Check::locked;
  const std::uint32_t bits = *key_bits == 0 ? 40 : *key_bits;
  if (bits % 8 != 0 || bits < 40 || bits > 128) return Check::locked;
  const EVP_MD* sha1 = EVP_sha1();
  auto h0 = hash_of(sha1, *salt, default_password_bytes());
  if (!h0) return Check::locked;
  Rc4Key key{true, *h0, bits};
  auto block = key.block_key(0);
  if (!block) return Check::locked;
  auto plain = decrypt_block(rc4_cipher(), *block, {}, concat_bytes(*verifier, *verifier_hash));
  if (!plain || plain->size() != 36) return Check::locked;
  auto expected = hash_of(sha1, KeySpan(plain->data(), 16));
  if (!expected || !same_prefix(*expected, KeySpan(plain->data() + 16, 20), 20)) return Check::locked;
  if (out) *out = std::move(key);
  return Check::opens;
}

// A FILEPASS body: XOR obfuscation (a key and a verifier: there is no library cipher to verify it
// with, so it is locked), RC4 or RC4 through CryptoAPI (a version we do not know is locked too); a
// body of another type, or cut short, is damaged.
Check filepass_check(KeySpan body, Rc4Key* out) {
  SpanReader r(body, ByteOrder::little);
  auto type = r.u16();
  if (!type) return Check::damaged;
  if (*type == 0) return r.remaining() >= 4 ? Check::locked : Check::damaged;
  if (*type != 1) return Check::damaged;
  auto major = r.u16(), minor = r.u16();
  if (!major || !minor) return Check::damaged;
  if (*major == 1 && *minor == 1) return rc4_check(r, out);
  if ((*major == 2 || *major == 3 || *major == 4) && *minor == 2) return rc4_cryptoapi_check(r, out);
  return Check::locked;  // a form we do not know
}

// The records of an encrypted workbook stream that stay plain, and BOUNDSHEET, whose first four
// bytes (the sheet's offset) do.
bool plain_record(std::uint16_t type) {
  switch (type) {
    case 0x0809:  // BOF
    case 0x002F:  // FILEPASS
    case 0x0194:  // USREXCL
    case 0x0195:  // FILELOCK
    case 0x00E1:  // INTERFACEHDR
    case 0x0196:  // RRDINFO
    case 0x0138:  // RRDHEAD
      return true;
    default:
      return false;
  }
}

bool starts_as_compound_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t head[8];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == 8 && has_compound_file_signature(head);
}

bool is_open_xml_name(std::string_view ext) {
  static constexpr std::string_view kNames[] = {"docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm",
                                                "xlam", "xlsb", "pptx", "pptm", "potx", "potm", "ppsx", "ppsm"};
  return std::find(std::begin(kNames), std::end(kNames), ext) != std::end(kNames);
}

}  // namespace

namespace {

// The lock an EncryptionInfo stream describes; with `standard` or `agile`, the key of the form it is in.
Check encryption_info_check(KeySpan info, KeyBytes* standard, AgileKey* agile, bool* is_agile = nullptr) {
  SpanReader r(info, ByteOrder::little);
  auto major = r.u16(), minor = r.u16();
  if (!major || !minor) return Check::damaged;
  if (*major == 4 && *minor == 4) {
    if (is_agile) *is_agile = true;
    if (!r.skip(4)) return Check::damaged;  // reserved
    return agile_check(info.subspan(r.offset()), agile);
  }
  if ((*major == 2 || *major == 3 || *major == 4) && *minor == 2) return standard_check(r, standard);
  return Check::locked;  // a form we do not know
}

bool is_xls_name(std::string_view ext) { return ext == "xls" || ext == "xla" || ext == "xlt"; }

// The FILEPASS record that follows a workbook stream's first BOF: its offset (of its header) and its
// body; none when there is none. `biff5`: the stream is Excel 5.0/95's, whose FILEPASS is always
// XOR obfuscation (a key and a hash, without the type of the later form).
std::optional<std::pair<std::size_t, KeySpan>> find_filepass(KeySpan stream, bool& cut, bool& biff5) {
  cut = false;
  SpanReader r(stream, ByteOrder::little);
  auto type = r.u16(), size = r.u16();
  if (!type || !size || *type != kXlsBof) return std::nullopt;
  auto version = r.u16_at(r.offset());
  biff5 = version && *version == 0x0500;
  if (!r.skip(*size)) return std::nullopt;
  // FILEPASS follows the first BOF (writers put nothing between them).
  const std::size_t at = r.offset();
  type = r.u16();
  size = r.u16();
  if (!type || !size || *type != kXlsFilePass) return std::nullopt;
  auto body = r.bytes(*size);
  if (!body) {
    cut = true;
    return std::nullopt;
  }
  return std::make_pair(at, *body);
}

}  // namespace

OfficeEncryption encryption_info_lock(KeySpan info) { return verdict_of(encryption_info_check(info, nullptr, nullptr)); }

OfficeEncryption filepass_lock(KeySpan body) { return verdict_of(filepass_check(body, nullptr)); }

OfficeEncryption workbook_stream_lock(KeySpan stream) {
  bool cut = false, biff5 = false;
  auto filepass = find_filepass(stream, cut, biff5);
  if (cut) return OfficeEncryption::damaged;
  if (!filepass) return OfficeEncryption::none;
  if (biff5) return filepass->second.size() >= 4 ? OfficeEncryption::password : OfficeEncryption::damaged;
  return filepass_lock(filepass->second);
}

OfficeEncryption office_file_encryption(const std::filesystem::path& path) {
  const std::string ext = lowercase_extension(path);
  const bool open_xml = is_open_xml_name(ext);
  const bool xls = is_xls_name(ext);
  if ((!open_xml && !xls) || !starts_as_compound_file(path)) return OfficeEncryption::none;
  auto file = CompoundFile::open_file(path);
  if (!file) return open_xml ? OfficeEncryption::damaged : OfficeEncryption::none;
  if (open_xml) {
    const CompoundFile::Entry* info = file->find_stream("EncryptionInfo");
    if (!info || !file->find_stream("EncryptedPackage")) return OfficeEncryption::damaged;
    auto bytes = file->read(*info, kEncryptionInfoBytes + 1);
    if (!bytes) return OfficeEncryption::damaged;
    if (bytes->size() > kEncryptionInfoBytes) return OfficeEncryption::password;
    return encryption_info_lock(*bytes);
  }
  const CompoundFile::Entry* stream = file->find_stream("Workbook");
  if (!stream) stream = file->find_stream("Book");
  if (!stream) return OfficeEncryption::none;
  // A BOF and a FILEPASS record: each at most 4 + 8,224 bytes.
  auto head = file->read(*stream, 2 * (4 + 8224));
  if (!head) return OfficeEncryption::none;
  return workbook_stream_lock(*head);
}

std::uint64_t encryption_hash_rounds_done() { return rounds_done.load(std::memory_order_relaxed); }

Result<std::vector<std::uint8_t>> decrypt_default_password_package(const std::filesystem::path& path) {
  // No word of these names encryption: the readers take such a word for a password.
  constexpr std::string_view kDamaged = "the package in the compound file is cut short";
  auto file = CompoundFile::open_file(path);
  if (!file) return file.take_error();
  const CompoundFile::Entry* info = file->find_stream("EncryptionInfo");
  const CompoundFile::Entry* package = file->find_stream("EncryptedPackage");
  if (!info || !package) return fail("the compound file holds no package");
  if (package->size > kDecryptedPackageBytes + 8 + 4096)
    return fail(fmt::format("{}\nits encrypted package is larger than {} MiB", kFileTooBigText, kDecryptedPackageBytes / kMiB));
  auto header = file->read(*info, kEncryptionInfoBytes + 1);
  if (!header) return header.take_error();
  if (header->size() > kEncryptionInfoBytes) return fail("the workbook is encrypted with a password");
  KeyBytes standard;
  AgileKey agile;
  bool is_agile = false;
  const Check check = encryption_info_check(*header, &standard, &agile, &is_agile);
  if (check == Check::damaged) return fail("the header of the package in the compound file is damaged");
  if (check == Check::locked) return fail("the file is encrypted with a password");
  auto sealed = file->read(*package);
  if (!sealed) return sealed.take_error();
  SpanReader r(*sealed, ByteOrder::little);
  auto size = r.u64();
  if (!size || *size > sealed->size() - 8) return fail(std::string(kDamaged));
  KeyBytes plain;
  plain.reserve(static_cast<std::size_t>(*size));
  const KeySpan body(sealed->data() + 8, sealed->size() - 8);
  if (!is_agile) {
    // One pass of AES in ECB mode over whole blocks.
    const std::size_t whole = (static_cast<std::size_t>(*size) + 15) / 16 * 16;
    if (whole > body.size()) return fail(std::string(kDamaged));
    auto out = decrypt_block(aes_cipher(standard.size(), false), standard, {}, body.first(whole));
    if (!out) return fail(std::string(kDamaged));
    plain = std::move(*out);
  } else {
    // Segments of 4,096 bytes, each with the IV of its number.
    for (std::size_t at = 0, segment = 0; plain.size() < *size; at += 4096, ++segment) {
      const std::size_t left = static_cast<std::size_t>(*size) - plain.size();
      const std::size_t take = std::min<std::size_t>(4096, (left + agile.block - 1) / agile.block * agile.block);
      if (at > body.size() || take > body.size() - at) return fail(std::string(kDamaged));
      auto iv = hash_of(agile.md, agile.salt, le32_bytes(static_cast<std::uint32_t>(segment)));
      if (!iv || iv->size() < agile.block) return fail(std::string(kDamaged));
      iv->resize(agile.block);
      auto out = decrypt_block(aes_cipher(agile.secret.size(), true), agile.secret, *iv, body.subspan(at, take));
      if (!out) return fail(std::string(kDamaged));
      plain.insert(plain.end(), out->begin(), out->end());
    }
  }
  plain.resize(static_cast<std::size_t>(*size));
  return plain;
}

OfficeEncryption decrypt_default_password_stream(std::vector<std::uint8_t>& stream) {
  bool cut = false, biff5 = false;
  auto filepass = find_filepass(stream, cut, biff5);
  if (cut) return OfficeEncryption::damaged;
  if (!filepass) return OfficeEncryption::none;
  if (biff5) return filepass->second.size() >= 4 ? OfficeEncryption::password : OfficeEncryption::damaged;
  Rc4Key key;
  const Check check = filepass_check(filepass->second, &key);
  if (check != Check::opens) return verdict_of(check);
  // Each byte of a record's body is XORed with the key stream of its place in the stream: a new
  // RC4 key every 1,024 bytes, the record headers counted in the place but left plain.
  std::size_t at = filepass->first + 4 + filepass->second.size();
  std::uint32_t block = UINT32_MAX;
  std::array<std::uint8_t, 1024> keystream{};
  const std::array<std::uint8_t, 1024> zeros{};
  while (at + 4 <= stream.size()) {
    const std::uint16_t type = static_cast<std::uint16_t>(stream[at] | stream[at + 1] << 8);
    const std::size_t size = static_cast<std::size_t>(stream[at + 2] | stream[at + 3] << 8);
    const std::size_t begin = at + 4, end = std::min(stream.size(), begin + size);
    std::size_t from = begin;
    if (plain_record(type)) from = end;
    else if (type == 0x0085) from = std::min(end, begin + 4);  // BOUNDSHEET
    for (std::size_t i = from; i < end; ++i) {
      const std::uint32_t b = static_cast<std::uint32_t>(i / 1024);
      if (b != block) {
        auto k = key.block_key(b);
        if (!k) return OfficeEncryption::damaged;
        auto made = decrypt_block(rc4_cipher(), *k, {}, zeros);
        if (!made || made->size() != keystream.size()) return OfficeEncryption::damaged;
        std::copy(made->begin(), made->end(), keystream.begin());
        block = b;
      }
      stream[i] ^= keystream[i % 1024];
    }
    at = begin + size;
  }
  return OfficeEncryption::default_password;
}

}  // namespace quorla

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

#include <pugixml.hpp>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "formats/base64.h"
#include "formats/compound_file.h"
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

OfficeEncryption lock_verdict(bool opens) { return opens ? OfficeEncryption::default_password : OfficeEncryption::password; }

bool same_prefix(KeySpan a, KeySpan b, std::size_t n) {
  return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// --- Office Open XML -------------------------------------------------------------------------

constexpr std::uint32_t kAlgAes128 = 0x660E, kAlgAes192 = 0x660F, kAlgAes256 = 0x6610, kAlgRc4 = 0x6801;
constexpr std::uint32_t kHashSha1 = 0x8004;

// The standard encryption (ECMA-376 with AES): 50,000 rounds of SHA-1, the key stretched through
// the two pads, the verifier and its hash decrypted with AES in ECB mode.
bool standard_opens(SpanReader r) {
  auto flags = r.u32(), header_size = r.u32();
  if (!flags || !header_size) return false;
  auto header = r.bytes(*header_size);
  if (!header) return false;
  SpanReader h(*header, ByteOrder::little);
  h.skip(8);  // flags again, extra size
  auto alg = h.u32(), hash = h.u32(), key_bits = h.u32();
  if (!alg || !hash || !key_bits) return false;
  if (*hash != 0 && *hash != kHashSha1) return false;
  std::size_t key_bytes = 0;
  if (*alg == kAlgAes128) key_bytes = 16;
  else if (*alg == kAlgAes192) key_bytes = 24;
  else if (*alg == kAlgAes256) key_bytes = 32;
  else return false;
  if (*key_bits != key_bytes * 8) return false;
  auto salt_size = r.u32();
  if (!salt_size || *salt_size != 16) return false;
  auto salt = r.bytes(16), verifier = r.bytes(16);
  auto hash_size = r.u32();
  auto verifier_hash = r.bytes(32);
  if (!salt || !verifier || !hash_size || !verifier_hash || *hash_size != 20) return false;

  const EVP_MD* sha1 = EVP_sha1();
  auto h0 = spun_hash(sha1, *salt, 50'000);
  if (!h0) return false;
  auto final_hash = hash_of(sha1, *h0, le32_bytes(0));
  if (!final_hash) return false;
  std::array<std::uint8_t, 64> pad1, pad2;
  pad1.fill(0x36);
  pad2.fill(0x5C);
  for (std::size_t i = 0; i < final_hash->size(); ++i) {
    pad1[i] ^= (*final_hash)[i];
    pad2[i] ^= (*final_hash)[i];
  }
  auto x1 = hash_of(sha1, pad1), x2 = hash_of(sha1, pad2);
  if (!x1 || !x2) return false;
  const KeyBytes x3 = concat_bytes(*x1, *x2);
  const KeySpan key(x3.data(), key_bytes);
  auto plain = decrypt_block(aes_cipher(key_bytes, false), key, {}, *verifier);
  auto plain_hash = decrypt_block(aes_cipher(key_bytes, false), key, {}, *verifier_hash);
  if (!plain || !plain_hash) return false;
  auto expected = hash_of(sha1, *plain);
  return expected && same_prefix(*expected, *plain_hash, 20);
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

// The agile encryption: its password key encryptor names the hash, the rounds, the cipher and the
// encrypted verifier input and hash, each verified as the format describes.
bool agile_opens(KeySpan xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) return false;
  pugi::xml_node key;
  for (const auto& root : doc.children()) {
    if (xml_local(root) != "encryption") continue;
    for (const auto& part : root.children()) {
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
  if (!key) return false;
  const EVP_MD* md = digest_named(key.attribute("hashAlgorithm").value());
  if (!md) return false;
  const std::string_view cipher = key.attribute("cipherAlgorithm").value();
  const std::string_view chaining = key.attribute("cipherChaining").value();
  if (cipher != "AES" || chaining != "ChainingModeCBC") return false;
  const unsigned long long spin = key.attribute("spinCount").as_ullong(ULLONG_MAX);
  const unsigned key_bits = key.attribute("keyBits").as_uint(0);
  const unsigned hash_size = key.attribute("hashSize").as_uint(0);
  const unsigned block_size = key.attribute("blockSize").as_uint(0);
  if (spin > kEncryptionMaxSpinCount || key_bits % 8 != 0 || !aes_cipher(key_bits / 8, true) || block_size != 16 ||
      hash_size != static_cast<unsigned>(EVP_MD_get_size(md)))
    return false;
  const KeyBytes salt = decode_base64_lenient(key.attribute("saltValue").value());
  const KeyBytes input = decode_base64_lenient(key.attribute("encryptedVerifierHashInput").value());
  const KeyBytes value = decode_base64_lenient(key.attribute("encryptedVerifierHashValue").value());
  if (salt.size() < block_size || input.empty() || input.size() % block_size || value.size() % block_size ||
      value.size() < hash_size)
    return false;
  static constexpr std::uint8_t kInputBlock[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
  static constexpr std::uint8_t kValueBlock[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
  auto spun = spun_hash(md, salt, static_cast<std::uint32_t>(spin));
  if (!spun) return false;
  const std::size_t key_bytes = key_bits / 8;
  auto k1 = agile_key(md, *spun, kInputBlock, key_bytes), k2 = agile_key(md, *spun, kValueBlock, key_bytes);
  if (!k1 || !k2) return false;
  const KeySpan iv(salt.data(), block_size);
  auto plain_input = decrypt_block(aes_cipher(key_bytes, true), *k1, iv, input);
  auto plain_value = decrypt_block(aes_cipher(key_bytes, true), *k2, iv, value);
  if (!plain_input || !plain_value || plain_input->size() < salt.size()) return false;
  auto expected = hash_of(md, KeySpan(plain_input->data(), salt.size()));
  return expected && same_prefix(*expected, *plain_value, hash_size);
}

// --- xls -------------------------------------------------------------------------------------

constexpr std::uint16_t kXlsBof = 0x0809, kXlsFilePass = 0x002F;

// RC4 as Office 97 keys it: MD5 of the password cut to 40 bits, 16 times with the salt, MD5 again
// cut to 40 bits with the block number; the verifier and its hash are one stream.
bool rc4_opens(SpanReader r) {
  auto salt = r.bytes(16), verifier = r.bytes(16), verifier_hash = r.bytes(16);
  if (!salt || !verifier || !verifier_hash) return false;
  const EVP_MD* md5 = EVP_md5();
  auto h0 = hash_of(md5, default_password_bytes());
  if (!h0) return false;
  KeyBytes repeated;
  for (int i = 0; i < 16; ++i) {
    repeated.insert(repeated.end(), h0->begin(), h0->begin() + 5);
    repeated.insert(repeated.end(), salt->begin(), salt->end());
  }
  auto h1 = hash_of(md5, repeated);
  if (!h1) return false;
  auto key = hash_of(md5, KeySpan(h1->data(), 5), le32_bytes(0));
  if (!key) return false;
  auto plain = decrypt_block(rc4_cipher(), *key, {}, concat_bytes(*verifier, *verifier_hash));
  if (!plain || plain->size() != 32) return false;
  auto expected = hash_of(md5, KeySpan(plain->data(), 16));
  return expected && same_prefix(*expected, KeySpan(plain->data() + 16, 16), 16);
}

// RC4 through CryptoAPI: SHA-1 of salt and password, then with the block number; a 40-bit key is
// padded to 128 bits with zeros.
bool rc4_cryptoapi_opens(SpanReader r) {
  auto flags = r.u32(), header_size = r.u32();
  if (!flags || !header_size) return false;
  auto header = r.bytes(*header_size);
  if (!header) return false;
  SpanReader h(*header, ByteOrder::little);
  h.skip(8);
  auto alg = h.u32(), hash = h.u32(), key_bits = h.u32();
  if (!alg || !hash || !key_bits || *alg != kAlgRc4 || (*hash != kHashSha1 && *hash != 0)) return false;
  const std::uint32_t bits = *key_bits == 0 ? 40 : *key_bits;
  if (bits % 8 != 0 || bits < 40 || bits > 128) return false;
  auto salt_size = r.u32();
  if (!salt_size || *salt_size != 16) return false;
  auto salt = r.bytes(16), verifier = r.bytes(16);
  auto hash_size = r.u32();
  auto verifier_hash = r.bytes(20);
  if (!salt || !verifier || !hash_size || !verifier_hash || *hash_size != 20) return false;
  const EVP_MD* sha1 = EVP_sha1();
  auto h0 = hash_of(sha1, *salt, default_password_bytes());
  if (!h0) return false;
  auto final_hash = hash_of(sha1, *h0, le32_bytes(0));
  if (!final_hash) return false;
  KeyBytes key(final_hash->begin(), final_hash->begin() + bits / 8);
  if (bits == 40) key.resize(16, 0);
  auto plain = decrypt_block(rc4_cipher(), key, {}, concat_bytes(*verifier, *verifier_hash));
  if (!plain || plain->size() != 36) return false;
  auto expected = hash_of(sha1, KeySpan(plain->data(), 16));
  return expected && same_prefix(*expected, KeySpan(plain->data() + 16, 20), 20);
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

OfficeEncryption encryption_info_lock(KeySpan info) {
  SpanReader r(info, ByteOrder::little);
  auto major = r.u16(), minor = r.u16();
  if (!major || !minor) return OfficeEncryption::password;
  if (*major == 4 && *minor == 4) {
    if (!r.skip(4)) return OfficeEncryption::password;  // reserved
    return lock_verdict(agile_opens(info.subspan(r.offset())));
  }
  if ((*major == 2 || *major == 3 || *major == 4) && *minor == 2) return lock_verdict(standard_opens(r));
  return OfficeEncryption::password;
}

OfficeEncryption filepass_lock(KeySpan body) {
  SpanReader r(body, ByteOrder::little);
  auto type = r.u16();
  // XOR obfuscation (type 0) has no cipher or hash of a library to verify it with: a password.
  if (!type || *type != 1) return OfficeEncryption::password;
  auto major = r.u16(), minor = r.u16();
  if (!major || !minor) return OfficeEncryption::password;
  if (*major == 1 && *minor == 1) return lock_verdict(rc4_opens(r));
  if ((*major == 2 || *major == 3 || *major == 4) && *minor == 2) return lock_verdict(rc4_cryptoapi_opens(r));
  return OfficeEncryption::password;
}

OfficeEncryption workbook_stream_lock(KeySpan stream) {
  SpanReader r(stream, ByteOrder::little);
  auto type = r.u16(), size = r.u16();
  if (!type || !size || *type != kXlsBof || !r.skip(*size)) return OfficeEncryption::none;
  // FILEPASS follows the first BOF (writers put nothing between them).
  type = r.u16();
  size = r.u16();
  if (!type || !size || *type != kXlsFilePass) return OfficeEncryption::none;
  auto body = r.bytes(*size);
  if (!body) return OfficeEncryption::password;
  return filepass_lock(*body);
}

OfficeEncryption office_file_encryption(const std::filesystem::path& path) {
  const std::string ext = lowercase_extension(path);
  const bool open_xml = is_open_xml_name(ext);
  const bool xls = ext == "xls" || ext == "xla" || ext == "xlt";
  if ((!open_xml && !xls) || !starts_as_compound_file(path)) return OfficeEncryption::none;
  auto file = CompoundFile::open_file(path);
  if (!file) return open_xml ? OfficeEncryption::password : OfficeEncryption::none;
  if (open_xml) {
    const CompoundFile::Entry* info = file->find_stream("EncryptionInfo");
    if (!info || !file->find_stream("EncryptedPackage")) return OfficeEncryption::password;
    auto bytes = file->read(*info, kEncryptionInfoBytes + 1);
    if (!bytes || bytes->size() > kEncryptionInfoBytes) return OfficeEncryption::password;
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

}  // namespace quorla

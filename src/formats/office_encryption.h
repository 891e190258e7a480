// Which lock an encrypted Office file carries, read from its encryption header alone: none, the
// default password (the one Excel opens a file with without asking, "VelvetSweatshop", which
// LibreOffice tries on every encrypted Office Open XML package and xls workbook), a password of its
// own, or a header that does not hold what its form needs (damaged: such a file is not judged
// locked, and its readers answer for it as for any damaged file). An Office Open XML file (docx,
// xlsx, ...) stored in a compound file is an encrypted package: its EncryptionInfo stream is either
// the standard (AES) or the agile (XML) form. An xls workbook says it is encrypted by a FILEPASS
// record after its first BOF: XOR obfuscation, RC4, or RC4 through CryptoAPI. The default
// password's key is derived as the header says and its verifier decrypted and hashed through
// OpenSSL's EVP functions. A header whose cipher or hash we do not know, or that asks more hashing
// rounds than the format allows, counts as a password of its own.
//
// What the default password opens can be decrypted here: an encrypted package's EncryptedPackage
// stream (AES, in 4,096-byte segments or whole), an xls workbook stream (RC4, keyed afresh every
// 1,024 bytes), so our own readers read such files as they read any other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace quorla {

enum class OfficeEncryption : std::uint8_t { none, default_password, password, damaged };

// The lock on the file at `path`, chosen by its extension: the Office Open XML names (docx, docm,
// dotx, dotm, xlsx, xlsm, xltx, xltm, xlam, xlsb, pptx, ...) on a compound file, an xls, xla or
// xlt workbook's FILEPASS record. Any other file, a file that cannot be read, and an xls whose
// compound file is broken (its readers say so) are `none`; an Office Open XML name on a compound
// file that is broken or holds no encrypted package is `damaged`.
OfficeEncryption office_file_encryption(const std::filesystem::path& path);

// The lock an Office Open XML package's EncryptionInfo stream describes.
OfficeEncryption encryption_info_lock(std::span<const std::uint8_t> info);
// The lock a FILEPASS record's body describes.
OfficeEncryption filepass_lock(std::span<const std::uint8_t> body);
// The lock of an xls workbook stream: `none` when no FILEPASS follows its first BOF.
OfficeEncryption workbook_stream_lock(std::span<const std::uint8_t> stream);

// The rounds of key-derivation hashing done by this process so far: what a header cost to judge,
// which tests read to see that a header asking too much is refused before any round is done.
std::uint64_t encryption_hash_rounds_done();

// The package (the zip's bytes) of an Office Open XML file that the default password opens, at most
// kDecryptedPackageBytes (core/budgets.h). Errors: the compound file's own, "the compound file holds
// no package", "the header of the package in the compound file is damaged", "the package in the
// compound file is cut short" (none of them names encryption, which the readers take for a
// password), a text holding "password" for a file locked with another, and the too-big message.
Result<std::vector<std::uint8_t>> decrypt_default_password_package(const std::filesystem::path& path);
// An xls workbook stream decrypted in place when the default password opens it (the records the
// format keeps plain left as they are, FILEPASS among them): its lock, and `default_password` when
// it was decrypted.
OfficeEncryption decrypt_default_password_stream(std::vector<std::uint8_t>& stream);

}  // namespace quorla

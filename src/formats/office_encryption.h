// Which lock an encrypted Office file carries, read from its encryption header alone: none, the
// default password (the one Excel opens a file with without asking, "VelvetSweatshop", which
// LibreOffice tries on every encrypted Office Open XML package and xls workbook), or a password of
// its own. An Office Open XML file (docx, xlsx, ...) stored in a compound file is an encrypted
// package: its EncryptionInfo stream is either the standard (AES) or the agile (XML) form. An xls
// workbook says it is encrypted by a FILEPASS record after its first BOF: XOR obfuscation, RC4, or
// RC4 through CryptoAPI. The default password's key is derived as the header says and its verifier
// decrypted and hashed through OpenSSL's EVP functions; nothing else of the file is decrypted.
// Whatever cannot be verified (a cipher or hash we do not know, a header cut short, more hashing
// rounds than the format allows) counts as a password of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace quorla {

enum class OfficeEncryption : std::uint8_t { none, default_password, password };

// The lock on the file at `path`, chosen by its extension: the Office Open XML names (docx, docm,
// dotx, dotm, xlsx, xlsm, xltx, xltm, xlam, xlsb, pptx, ...) on a compound file, an xls, xla or
// xlt workbook's FILEPASS record. Any other file, a file that cannot be read, and an xls whose
// compound file is broken (its readers say so) are `none`; an Office Open XML name on a compound
// file that is not an encrypted package is `password`, as Office itself takes it.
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

}  // namespace quorla

// The qpdf driver: command lines for rewriting, decrypting and re-encrypting whole PDFs, run through
// the core's helper runner (cancel kills qpdf), qpdf's failures turned into the user's messages, and
// a source's encryption read back so that a rewritten file is protected like its source.
//
// Passwords never appear in qpdf's argv (readable by every user in /proc): each argument that holds
// one goes through a 0600 argument file in the private temp folder, deleted after the run.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "pdf/pdfium.h"

namespace quorla {

struct PdfPermissions {
  bool print_high = false;
  bool print_low = false;
  bool extract_any = false;
  bool extract_accessibility = false;
  bool modify_assembly = false;
  bool modify_annotations = false;
  bool modify_forms = false;
  bool modify_other = false;
  bool operator==(const PdfPermissions&) const = default;
};

struct PdfEncryption {
  std::optional<std::string> password;       // what the probe passed
  std::optional<std::string> user_password;  // qpdf's "User password =" when not empty
  PdfPermissions permissions;
  bool aes = false;
  bool owner_password_given = false;
  bool opens_without_password = false;
};

// AES-256 encryption with these passwords and permissions: qpdf's "--encrypt U O 256 ... --" group.
struct EncryptRequest {
  std::string user;
  std::string owner;
  PdfPermissions permissions;
  bool operator==(const EncryptRequest&) const = default;
};

// One qpdf argument. A secret one (a password, or an encrypt group, which holds two) only ever
// travels in an argument file.
struct QpdfArg {
  std::string text;
  bool secret = false;
  std::optional<EncryptRequest> encrypt;
  bool operator==(const QpdfArg&) const = default;
};
using QpdfArgs = std::vector<QpdfArg>;

// Argument texts longer than this go through an argument file.
inline constexpr std::size_t kQpdfArgFileThreshold = 4000;

// None: the file is not encrypted.
using EncryptionProbe = std::optional<PdfEncryption>;

// qpdf with "--warning-exit-0 --no-warn" and `args`. "This PDF has a password.\n{tail}" or
// "This PDF could not be read.\nqpdf exit {code}: {tail}" when it fails.
Status run_qpdf(const QpdfArgs& args, const ProgressSink& sink);
// The optimising rewrite of `input` to `output` with `extra` (encryption) arguments, no password.
Status rewrite_pdf_with_qpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                             const QpdfArgs& extra, const ProgressSink& sink);
QpdfArgs qpdf_optimize_args(const QpdfArgs& extra);
// "--password=..." (secret), or nothing for no password.
QpdfArgs qpdf_password_arg(const PdfPassword& password);
std::string absolute_path_arg(const std::filesystem::path& path);

Result<EncryptionProbe> probe_pdf_encryption(const std::filesystem::path& path, const PdfPassword& password,
                                             const ProgressSink& sink);
EncryptionProbe parse_show_encryption(std::string_view report, const PdfPassword& password);
// The arguments that give qpdf's output the encryption of `input`: copied when it is AES, else
// AES-256 with the probed permissions. Fails only for a password that cannot travel in a file.
Result<QpdfArgs> keep_pdf_encryption(const EncryptionProbe& probe, const std::filesystem::path& input,
                                     const ProgressSink& sink);
// (user, owner) for re-encrypting. A user password given by the user never becomes the owner password
// too (anyone who opens the file could then lift its restrictions): the owner password is made up.
Result<std::pair<std::string, std::string>> choose_encrypt_passwords(const PdfEncryption& encryption,
                                                                     const std::filesystem::path& source,
                                                                     const ProgressSink& sink);
// 64 lower-case hexadecimal digits from the system's random source.
std::string make_owner_password();
// The encrypt group as one argument; passwords with a line break cannot travel and are refused.
Result<QpdfArgs> qpdf_encrypt_args(const std::string& user, const std::string& owner, const PdfPermissions& perms);
// The settled user password after an owner-password open whose report shows an empty
// "User password =": none when the file opens without one.
Result<std::optional<std::string>> settle_user_password(const std::filesystem::path& path,
                                                        const PdfEncryption& encryption, const ProgressSink& sink);

}  // namespace quorla

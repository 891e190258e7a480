/*
 * Reads a document's encryption into the same EncryptionProbe that the qpdf program's report
 * gives, and sets encryption on files libqpdf writes. A tool that opens and writes a document
 * itself calls read_pdf_encryption first and hands the probe to keep_pdf_encryption_in_writer
 * before it writes; encrypt_pdf_with_libqpdf does a whole file in one call. Both ways of setting
 * new encryption go through set_aes256.
 */
#include "pdf/qpdf_lib.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace quorla {
namespace {

// High resolution wins when both flags are set, as in the qpdf program's "--print=" argument.
qpdf_r3_print_e print_level(const PdfPermissions& p) {
  return p.print_high ? qpdf_r3p_full : p.print_low ? qpdf_r3p_low : qpdf_r3p_none;
}

void set_aes256(QPDFWriter& writer, const std::string& user, const std::string& owner, const PdfPermissions& p) {
  // The first true allows extraction for accessibility whatever the probe found; the last one
  // encrypts the metadata as well.
  writer.setR6EncryptionParameters(user.c_str(), owner.c_str(), true, p.extract_any, p.modify_assembly,
                                   p.modify_annotations, p.modify_forms, p.modify_other, print_level(p), true);
}

}  // namespace

Status encrypt_pdf_with_libqpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                                const EncryptRequest& e) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // No password is passed, so an input that needs one throws here and ends as the failure below.
    pdf.processFile(input.c_str());
    QPDFWriter writer(pdf, output.c_str());
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    // Must come before write(), which uses the parameters set by then.
    set_aes256(writer, e.user, e.owner, e.permissions);
    writer.write();
  } catch (const std::exception& ex) {
    return fail(std::string("Could not save the PDF.\nqpdf: ") + ex.what());
  }
  return {};
}

// The same fields qpdf's "--show-encryption" prints, from the same calls it makes.
EncryptionProbe read_pdf_encryption(QPDF& pdf, const PdfPassword& password) {
  int revision = 0, permissions = 0, version = 0;
  QPDF::encryption_method_e stream = QPDF::e_none, string = QPDF::e_none, file = QPDF::e_none;
  if (!pdf.isEncrypted(revision, permissions, version, stream, string, file)) return std::nullopt;
  PdfEncryption e;
  e.aes = stream == QPDF::e_aes || stream == QPDF::e_aesv3;
  e.owner_password_given = pdf.ownerPasswordMatched();
  auto& p = e.permissions;
  p.print_high = pdf.allowPrintHighRes();
  p.print_low = pdf.allowPrintLowRes();
  p.extract_any = pdf.allowExtractAll();
  p.extract_accessibility = pdf.allowAccessibility();
  p.modify_assembly = pdf.allowModifyAssembly();
  p.modify_annotations = pdf.allowModifyAnnotation();
  p.modify_forms = pdf.allowModifyForm();
  p.modify_other = pdf.allowModifyOther();
  const bool given = password && !password->empty();
  if (given) e.password = *password;
  e.opens_without_password = !given && pdf.userPasswordMatched();
  // Up to revision 4 the owner password opens the user password too, so what libqpdf recovers is
  // the user password, an empty one included (qpdf prints it as "User password ="); from revision
  // 5 on nothing is recovered.
  std::string user = pdf.getTrimmedUserPassword();
  if (!user.empty()) {
    e.user_password = user;
  } else if (e.owner_password_given && revision <= 4) {
    // Set but empty differs from unset: settle_user_password returns it at once and starts no qpdf
    // process.
    e.user_password = std::string();
  }
  return e;
}

Status keep_pdf_encryption_in_writer(QPDFWriter& writer, const EncryptionProbe& probe,
                                     const std::filesystem::path& source, const ProgressSink& sink) {
  if (!probe) {
    // A QPDFWriter preserves the source's encryption by default, so this makes sure that the
    // output has none.
    writer.setPreserveEncryption(false);
    return {};
  }
  if (probe->aes) return {};  // the writer copies the parameters of the document it writes
  // May run the qpdf program on source, so that file must still be on disk.
  auto passwords = choose_encrypt_passwords(*probe, source, sink);
  if (!passwords) return passwords.take_error();
  try {
    set_aes256(writer, passwords->first, passwords->second, probe->permissions);
  } catch (const std::exception& ex) {
    return fail(std::string("Could not save the PDF.\nqpdf: ") + ex.what());
  }
  return {};
}

}  // namespace quorla

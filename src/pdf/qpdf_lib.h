// What the PDF tools do with libqpdf in-process (its headers stay in the .cpp files): encrypting a
// file whose passwords cannot travel to the qpdf program, and reading and keeping the encryption of
// a document that a tool opens and writes itself. Errors of libqpdf never leave as exceptions.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "core/progress.h"
#include "pdf/qpdf.h"

class QPDF;
class QPDFWriter;

namespace quorla {

// `input` (not encrypted) written to `output` with AES-256, object streams and compressed streams.
Status encrypt_pdf_with_libqpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                                const EncryptRequest& encrypt);

// The encryption of a document libqpdf opened with `password`, as the probe reads it from qpdf's
// report: none when it is not encrypted.
EncryptionProbe read_pdf_encryption(QPDF& pdf, const PdfPassword& password);
// Gives `writer` (writing the document `probe` was read from) the encryption of `source`, as
// keep_pdf_encryption does for the qpdf program: an AES source keeps its own, any other is written
// with AES-256, its permissions and the passwords choose_encrypt_passwords picks.
Status keep_pdf_encryption_in_writer(QPDFWriter& writer, const EncryptionProbe& probe,
                                     const std::filesystem::path& source, const ProgressSink& sink);

}  // namespace quorla

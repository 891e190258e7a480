// What the PDF tools do with libqpdf in-process (its headers stay in the .cpp files): encrypting a
// file whose passwords cannot travel to the qpdf program. Errors of libqpdf never leave as exceptions.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "pdf/qpdf.h"

namespace quorla {

// `input` (not encrypted) written to `output` with AES-256, object streams and compressed streams.
Status encrypt_pdf_with_libqpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                                const EncryptRequest& encrypt);

}  // namespace quorla

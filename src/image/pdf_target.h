// The PDF target of the image conversion: a one-page PDF, a JPEG embedded as it is where it can be.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/progress.h"
#include "formats/pdf_writer.h"
#include "image/job.h"

namespace quorla {

// Decodes, writes and places the PDF itself; gives the placed path. Fails with the job's failure
// text ("Could not make the PDF file.").
Result<std::filesystem::path> convert_image_to_pdf(ImageJob& job);

// Creates or truncates the file and writes the one page through a buffer of 8192 bytes; an error
// gives "<failure_message>\n<error text>".
Status write_pdf_file(const std::filesystem::path& path, std::string_view failure_message, const PdfImagePage& page);

}  // namespace quorla

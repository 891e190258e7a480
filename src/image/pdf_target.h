// The PDF target of the image conversion: a one-page PDF, a JPEG embedded as it is where it can be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "formats/pdf_writer.h"
#include "image/job.h"
#include "image/jpeg.h"

namespace quorla {

// Decodes, writes and places the PDF itself; gives the placed path. Fails with the job's failure
// text ("Could not make the PDF file.").
Result<std::filesystem::path> convert_image_to_pdf(ImageJob& job);

// A JPEG a PDF reader decodes as it is: grey or RGB (no Adobe transform other than YCbCr), Huffman
// coded (SOF0 to SOF2), 8-bit, and upright.
bool jpeg_embeds_unchanged(const JpegInfo& info);

// The profile when it is longer than 20 bytes and its data colour space (bytes 16 to 19) is `letters`.
std::optional<std::vector<std::uint8_t>> icc_if_colour_space(const std::optional<std::vector<std::uint8_t>>& profile,
                                                              std::string_view letters);
// The JPEG's profile when it agrees with its components: "GRAY" for one, "RGB " for three.
std::optional<std::vector<std::uint8_t>> jpeg_profile_for_pdf(const JpegInfo& info);

// Decodes the job's input upright (8-bit, profile applied), flattens it on white and encodes one
// JPEG at quality 90 without metadata; the scratch files are gone when it returns. Failures begin
// with the job's failure text.
Result<PdfImagePage> reencode_as_pdf_jpeg(ImageJob& job);

// Creates or truncates the file and writes the one page through a buffer of 8192 bytes; an error
// gives "<failure_message>\n<error text>".
Status write_pdf_file(const std::filesystem::path& path, std::string_view failure_message, const PdfImagePage& page);

}  // namespace quorla

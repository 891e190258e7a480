// Make PDF: every input becomes one page of a new PDF 1.7 document beside the first input. A JPEG a
// reader shows without change goes in byte for byte, other pictures as a new JPEG, an SVG as vectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "core/job_context.h"
#include "formats/pdf_writer.h"

namespace quorla {

// The document's path once placed, or the first input's failure (nothing is placed then).
Result<std::filesystem::path> make_pdf_from_images(std::span<const std::filesystem::path> inputs,
                                                   const JobContext& context);

// Copies the one page of `pdf` into `out` as a form XObject of one unit by one unit: the form takes
// number `form_number`, every object it refers to the next numbers from `next_number` on (which is
// advanced). Fails with the PDF library's text.
Status copy_pdf_page_as_unit_form(std::span<const std::uint8_t> pdf, PdfObjectWriter& out, std::uint32_t form_number,
                                  std::uint32_t& next_number);

}  // namespace quorla

// A presentation as one PDF drawn by our own renderer: one page per slide drawn, each the slide's
// size, text written as text in embedded fonts; saved through a hidden scratch file beside the source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/job_context.h"
#include "base/result.h"

namespace quorla {

ConverterResult convert_slides_to_pdf(std::vector<std::uint8_t> file, const std::filesystem::path& source,
                                      const JobContext& job);
// The finished PDF's bytes; progress k / n x 0.9 as pages are done. The job's note says how many
// pictures could not be shown, when any.
Result<std::vector<std::uint8_t>> build_slides_pdf(std::vector<std::uint8_t> file, const JobContext& job);
// What a PDF may hold while it is made, pages written and pictures stored: kSlidePdfBytes, or what a
// test set (0 puts it back).
void set_slide_pdf_bytes_for_tests(std::uint64_t bytes);
// "Could not save the PDF.\n{}" with the system's text on failure.
Status write_slides_pdf_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace quorla

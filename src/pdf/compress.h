// The Compress tool for PDFs: one read of the file by libqpdf, in which the picture pass re-encodes
// every picture a page shows at no more pixels than its largest shown size needs (and only when that
// is smaller), thumbnails and application data go and duplicate streams merge; one write packs the
// objects into object streams at the highest deflate level with the source's encryption, and the copy
// is checked before it is placed. Runs on the calling job's thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/job_context.h"
#include "pdf/pdfium.h"

namespace quorla {

// The report of the picture pass; only the trace line reads it.
struct Stats {
  std::uint64_t images_seen = 0;
  std::uint64_t images_changed = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::uint64_t streams_merged = 0;
};
// "Stats { images_seen: 3, images_changed: 2, bytes_before: 900, bytes_after: 350, streams_merged: 1 }"
std::string stats_text(const Stats& stats);

ConverterResult compress_pdf(const std::filesystem::path& source, const PdfPassword& password, double pixels_per_inch,
                             std::uint8_t quality, const JobContext& job);

// The opening check of Compress, with libqpdf as the rest of the tool reads the file: its page
// count (pages as qpdf counts them, a page tree that loops or lists a node twice included), "This PDF
// has a password." or "This PDF could not be read.\n{path}: {qpdf's reason}" (also for a file without
// a document root or page tree).
Result<std::uint64_t> open_pdf_for_compress(const std::filesystem::path& source, const PdfPassword& password);
// Whether the compressed copy opens again with its document root and the source's `pages` pages
// (qpdf's warnings on reading it are no damage): nothing, or why not.
std::optional<std::string> check_compressed_copy(const std::filesystem::path& copy, const PdfPassword& password,
                                                 std::uint64_t pages);

// [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
using PdfMatrix = std::array<double, 6>;
// m1 applied first, then m2.
PdfMatrix concat_matrix(const PdfMatrix& m1, const PdfMatrix& m2);
// Six numbers (none for an operand that is not an integer or a real): the matrix; else none.
std::optional<PdfMatrix> read_pdf_matrix(std::span<const std::optional<double>> operands);

// Area-average resampling of 8-bit interleaved samples to a size no larger than the old one.
std::vector<std::uint8_t> resample_area(std::span<const std::uint8_t> pixels, std::size_t width, std::size_t height,
                                        std::size_t channels, std::size_t new_width, std::size_t new_height);

// The largest shown size in points of every picture the pages of a PDF draw (by object number and
// generation), and the XObjects behind content that could not be measured. For tests and tools.
struct ShownSizeReport {
  std::map<std::pair<int, int>, std::pair<double, double>> shown;
  std::set<std::pair<int, int>> unmeasured;
};
Result<ShownSizeReport> measure_pdf_file_shown_sizes(const std::filesystem::path& path);

// The picture pass over a PDF as it is stored, written by libqpdf's plain writer (without the
// packing and recompression of the Compress tool). For tests and tools.
Result<Stats> shrink_pdf_file_pictures(const std::filesystem::path& source, const std::filesystem::path& output,
                                       double pixels_per_inch, std::uint8_t quality);

}  // namespace quorla

// Copies of a photo in its own format made without any settings: "Remove metadata" (the JPEG, PNG,
// WEBP and HEIF containers cleaned without decoding, TIFF saved anew) and the default "Compress"
// (one fixed vips line per format).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "image/job.h"

namespace quorla {

// The larger files a metadata step reads whole into memory are refused before any byte is read.
inline constexpr std::uint64_t kLargestMetadataFile = 1ull << 30;

// "<stem> clean.<ext>" beside the source: EXIF, XMP, comments, texts and thumbnail gone, pixels,
// colour profile and orientation kept.
Result<std::filesystem::path> remove_image_metadata(ImageJob& job);
// "This {} file could not be read.\nunrecognised file structure".
std::string make_unreadable_structure_message(const std::filesystem::path& source);

// "<stem> compressed.<ext>" beside the source, from the preset line of its format.
Result<std::filesystem::path> compress_image(ImageJob& job);
// The vips arguments of the preset of a lower-case extension, or nothing outside the table.
std::optional<std::vector<std::string>> compress_preset_arguments(std::string_view extension, const std::string& input,
                                                                  const std::string& output);

// A tool's vips command for an input: the file with its load option (every page), or the file or
// an upright copy of its first page.
using TiffToolCommand = std::function<Result<std::vector<std::string>>(const std::string& input, bool all_pages)>;
// Runs a TIFF tool's save over the job's pages: all of them when the file has 2 to kToolTiffPages
// pages and vips takes them together, else the first (as conversion reads it), with a note saying
// so. A failure that is the file's (its decoder refuses it) gives conversion's message; any other
// `failure` and the helper's detail.
Status run_tiff_tool(ImageJob& job, const TiffToolCommand& command, std::string_view failure);

// The first page of the job's TIFF turned upright into a scratch file when its orientation is not 1;
// none when it needs no turn.
Result<std::optional<std::filesystem::path>> upright_first_page(ImageJob& job, std::string_view failure);

// A failed run that read the job's source: when the decoder refuses the file too, the message
// conversion gives; otherwise the run's own.
Error source_or_tool_failure(ImageJob& job, Error failed);

// The whole file, refused with the unreadable-file message when larger than the budget.
Result<std::vector<std::uint8_t>> read_photo_file(const std::filesystem::path& path);

}  // namespace quorla

// Copies of a photo in its own format made without any settings: "Remove metadata" (the JPEG, PNG,
// WEBP and HEIF containers cleaned without decoding, TIFF saved anew) and the default "Compress"
// (one fixed vips line per format).
#pragma once

#include <cstdint>
#include <filesystem>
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

// The whole file, refused with the unreadable-file message when larger than the budget.
Result<std::vector<std::uint8_t>> read_photo_file(const std::filesystem::path& path);

}  // namespace quorla

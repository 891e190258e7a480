// Encoding an intermediate into a target format: vips savers with a fixed argument list per
// format, the BMP and HEIC targets through the system's own writers, EXIF merged into TIFF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/job.h"
#include "image/vfile.h"

namespace quorla {

struct EncodeOptions {
  std::optional<std::uint8_t> quality;  // none: the target's default
  bool strip_metadata = false;          // write no metadata at all
};

// Writes `output` from the intermediate. `source` is the job's input, read for a TIFF's EXIF.
Status save_image_as(const std::filesystem::path& intermediate, const VFileInfo& info, std::string_view label,
                     const std::filesystem::path& output, const std::filesystem::path& source,
                     const EncodeOptions& options, const ProgressSink& sink, ImageJob& job,
                     std::string_view failure_message);

// The vips arguments of a target written by vips ("JPG", "PNG", "WEBP", "TIFF", "AVIF"); none for others.
std::optional<std::vector<std::string>> vips_save_arguments(std::string_view label, const std::string& intermediate,
                                                            const std::string& output, const VFileInfo& info,
                                                            const EncodeOptions& options);

// "255" for 8-bit samples, "65535" for 16-bit, "1" for anything else: the white to flatten onto.
std::string_view white_of_band_format(std::uint32_t band_format);

// An 8-bit PNG scratch file of the intermediate, flattened onto white when it has alpha.
Result<std::filesystem::path> flatten_to_png(const std::filesystem::path& intermediate, const ProgressSink& sink,
                                             ImageJob& job, std::string_view failure_message);

// Merges the source's EXIF (the TIFF source itself, else the intermediate's block) into a written TIFF.
void write_exif_into_tiff(const std::filesystem::path& source, const VFileInfo* info, const std::filesystem::path& tiff);

// A copy of the EXIF block without the "Exif\0\0" prefix, with its orientation set to 1.
std::vector<std::uint8_t> make_exif_with_normal_orientation(std::span<const std::uint8_t> exif);

}  // namespace quorla

// The HEIC target: an 8-bit PNG coded as HEVC tiles and wrapped in a HEIF grid file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/progress.h"
#include "core/result.h"

namespace quorla {

// `exif` starts with its TIFF header (no "Exif" prefix); `quality` 0 counts as 1, above 100 as 100.
Status encode_heic(const std::filesystem::path& png_path, const std::optional<std::vector<std::uint8_t>>& exif,
                   const std::optional<std::vector<std::uint8_t>>& icc, std::uint8_t quality,
                   const std::filesystem::path& output_path, const ProgressSink& sink);

}  // namespace quorla

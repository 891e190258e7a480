// The HEIC target: a picture coded by ffmpeg as HEVC tiles and wrapped in a HEIF grid file. The
// pixels reach ffmpeg as raw rows of a vips file, padded to whole tiles; tile rows are coded in
// parallel batches and joined.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/heif_writer.h"

namespace quorla {

// `exif` starts with its TIFF header (no "Exif" prefix); `quality` 0 counts as 1, above 100 as 100.
// Progress runs from 0.02 to 1.0; a failure or a cancel leaves no scratch file and no output behind.
// `png_path` is an 8-bit PNG.
Status encode_heic(const std::filesystem::path& png_path, const std::optional<std::vector<std::uint8_t>>& exif,
                   const std::optional<std::vector<std::uint8_t>>& icc, std::uint8_t quality,
                   const std::filesystem::path& output_path, const ProgressSink& sink);
// The same from a vips file of 1 to 4 bands of 8- or 16-bit samples (grey or sRGB, alpha ignored).
Status encode_heic_pixels(const std::filesystem::path& vfile, const std::optional<std::vector<std::uint8_t>>& exif,
                          const std::optional<std::vector<std::uint8_t>>& icc, std::uint8_t quality,
                          const std::filesystem::path& output_path, const ProgressSink& sink);

// Tiles of at most 512 x 512 with sides a multiple of 8; a picture that would be one padded tile is
// cut in two instead. Fails for more than 256 tiles across or down or 65,000 in all.
Result<HeicTileLayout> heic_tile_layout(std::uint32_t width, std::uint32_t height);

// The fixed quantiser of a quality: 51 at quality 1, 21 at 84 and 85, 14 at 100.
int heic_qp_for_quality(int quality);

// The size each tile is coded at: the layout's tile, grown to the encoder's smallest picture of 16
// on a side. The growth is cropped again in the SPS, so tiles decode at the layout's size.
struct HeicCodedTile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
HeicCodedTile heic_coded_tile(const HeicTileLayout& layout);

// ffmpeg's filters for a band of `rows` tile rows that arrives already padded to whole coded tiles.
std::string heic_filter_chain(std::uint32_t columns, std::uint32_t rows);
// The libx265 settings: every picture intra at the fixed quantiser, with the colour signalling.
std::string heic_encoder_settings(int qp, bool has_icc);

// The tile rows [first_row, first_row + rows) that one ffmpeg run codes.
struct RawBand {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  bool operator==(const RawBand&) const = default;
};
// The picture rows ffmpeg reads as raw video: `height` rows of `width` pixels from byte `offset`.
struct HeicRawInput {
  std::string path;
  std::string pixel_format;  // "rgb24", "gray", ...
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t offset = 0;
};
std::vector<std::string> heic_ffmpeg_arguments(const HeicRawInput& input, const std::string& filter_chain,
                                               std::uint32_t pictures, const std::string& settings,
                                               const std::string& hevc_path);

// The progress one line of ffmpeg's "-progress" output stands for, if any.
std::optional<float> heic_progress_of_line(std::string_view line, std::uint32_t tiles);

}  // namespace quorla

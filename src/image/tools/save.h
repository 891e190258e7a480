// The last step of every image tool that ends with new pixels (Edit, Mark up, Collage, the eraser):
// the output format a source's extension calls for, and the save that writes the pixels as an
// intermediate, encodes it and places the result beside the source under the tool's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "core/progress.h"
#include "image/job.h"
#include "image/pix.h"

namespace quorla {

// "JPG", "PNG", "WEBP", "HEIC", "TIFF", "AVIF" or "BMP" by the extension; "PNG" for anything else
// (gif, svg, camera RAW, jfif, none).
std::string_view output_format_for_image(const std::filesystem::path& path);

struct SaveOptions {
  bool quality_given = false;
  std::uint8_t quality = 0;
  bool strip_metadata = false;  // "--keep none", and no EXIF merged into a TIFF
  // save_tool_result only: delete the intermediate it wrote as soon as the file is encoded (large
  // pictures), and a step to run then, before the placement.
  bool drop_intermediate_when_encoded = false;
  std::function<void()> when_encoded;
};

// Writes `pixels` (with their metadata block) as a scratch intermediate, encodes it as `format`,
// through the job (its context reports; the TIFF saver reads the job's input for EXIF), and places
// "<stem><tool suffix>.<ext>" beside the source (the next free name when taken).
Result<std::filesystem::path> save_tool_result(const PixelImage& pixels, std::string_view format,
                                               std::string_view tool_label, const SaveOptions& options,
                                               ImageJob& job);

// The same from an intermediate file the job already has (a registered scratch file).
Result<std::filesystem::path> save_intermediate_result(const std::filesystem::path& intermediate,
                                                       std::string_view format, std::string_view tool_label,
                                                       const SaveOptions& options, ImageJob& job);

}  // namespace quorla

// Camera RAW files, decoded by the RAW library into a 16-bit sRGB picture.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "image/pix.h"

namespace quorla {

// A 16-bit picture of 1 or 3 bands; the error side is the detail line only (the caller words the
// message around it).
Result<PixelImage> decode_raw_file(const std::filesystem::path& path);

}  // namespace quorla

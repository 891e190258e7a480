// A PNG written in-process from 8-bit pixels, the way vips' PNG saver writes one with its defaults
// (rows unfiltered, zlib level 6, the resolution of one pixel a millimetre): a drawing made in this
// process reaches its PNG without a helper run.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "image/pix.h"

namespace quorla {

// 1 to 4 bands of 8-bit samples (grey, grey and alpha, RGB, RGBA). Fails with the OS or libpng error.
Status write_png_file(const PixelImage& image, const std::filesystem::path& path);

}  // namespace quorla

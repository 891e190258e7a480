// The Erase window's preview files: a changed box of the full picture mapped to preview pixels,
// that part of the picture resampled to preview size, and saved as a PNG in the editor folder.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "core/progress.h"
#include "image/ai/erase_patch.h"
#include "image/pix.h"

namespace quorla {

// Never empty, and always covering the changed pixels.
PatchBox scale_box_to_preview(const PatchBox& box, std::uint64_t width, std::uint64_t height, std::uint64_t pw,
                              std::uint64_t ph);
// 8-bit, RGBA when the picture has alpha (colour weighted by alpha), else RGB.
PixelImage resize_preview_region(const PixelImage& picture, std::uint64_t pw, std::uint64_t ph, const PatchBox& box);
Status save_preview_png(const PixelImage& preview, const std::filesystem::path& path, const std::filesystem::path& photo,
                        const ProgressSink& sink);

}  // namespace quorla

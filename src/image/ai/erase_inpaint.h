// Object removal: the painted area of an "object" step filled by an inpainting model. The area is cut
// into tiles; each tile is inpainted on a square crop around it scaled to the model's 512 x 512
// input, scaled back, blended in with a feathered edge and, on large crops, given grain that matches
// the photo around it. Tiles run in order on a private copy, so each sees the pixels filled before it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/ai/erase_models.h"
#include "image/ai/erase_patch.h"
#include "image/ai/erase_tiles.h"
#include "image/pix.h"

namespace quorla {

// "erase timing: <text>" on standard error when ERASE_TIMING is set (even empty).
void log_erase_timing(std::string_view text);

// 1.4826 x the median of |value - its 3 x 3 mean| over the selected pixels (non-zero bytes of
// `selected`, one per pixel); 0 with 63 samples or fewer.
float estimate_noise_level(std::span<const float> luminance, std::uint64_t width, std::uint64_t height,
                           std::span<const std::uint8_t> selected);

// The grain value in [-1, 1) of picture column x and row y for `salt`; the same place always gets
// the same value.
float grain_unit(std::uint64_t x, std::uint64_t y, std::uint64_t salt);

// The crop around a tile: a square of side max(tile side) + 2 x max(side / 2, 128) centred on the
// tile and pushed inside the picture, or the whole width or height when the picture is smaller.
TileRect inpaint_crop_box(const TileRect& tile, std::uint64_t width, std::uint64_t height);

// `picture` is the caller's copy and takes the patches as they are made; `painted` holds W x H
// bytes, non-zero where painted. The patches in tile order, or a message.
Result<std::vector<ErasePatch>> erase_masked_objects(EraseModel model, PixelImage& picture,
                                                     std::span<const std::uint8_t> painted, const ProgressSink& sink);

}  // namespace quorla

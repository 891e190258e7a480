// What an eraser step gives back: patches, boxes of new 8-bit pixels at a place of the picture,
// applied in order by the caller; and the two ways the eraser reads any picture as 8-bit colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/pix.h"

namespace quorla {

struct ErasePatch {
  std::vector<std::uint8_t> pixels;  // width x height x bands, rows top to bottom
  std::uint64_t left = 0, top = 0, width = 0, height = 0;
  std::uint64_t bands = 3;  // 3: colour only, the alpha stays; 4: the picture becomes 8-bit RGBA
  bool operator==(const ErasePatch&) const = default;
};

// A 4-band patch first turns the picture into 8-bit RGBA; a 3-band patch writes only the pixels
// whose 8-bit colour it changes (grey pictures get the luminance), never the alpha.
void apply_erase_patch(PixelImage& image, const ErasePatch& patch);
std::array<std::uint8_t, 3> pixel_rgb8(const PixelImage& image, std::uint64_t pixel);
std::vector<std::uint8_t> pixel_image_to_rgba8(const PixelImage& image);

struct PatchBox {
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PatchBox&) const = default;
};
std::optional<PatchBox> patch_bounds(const std::vector<ErasePatch>& patches);

}  // namespace quorla

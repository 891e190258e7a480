// Boxes that hide parts of a photo before its mark-up is drawn: a solid colour, or a coarse smooth
// mosaic of cell averages with a little fresh noise, written into the pixels themselves so the saved
// picture holds no trace of what was under a box.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "image/pix.h"

namespace quorla {

struct HideBox {
  std::uint64_t left = 0, top = 0, width = 0, height = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
  bool blur = false;
};

inline constexpr std::size_t kMostHideBoxes = 500;

// The "boxes" setting (scene units) in photo pixels, clamped to the photo; boxes left empty are
// dropped. Refusals: "The boxes to hide are not readable.", "There are too many boxes to hide. The
// most is 500.", "A box to hide is not readable.", "{} is not a way to hide.", "{} is not a colour.".
Result<std::vector<HideBox>> parse_hide_boxes(const nlohmann::json& settings, std::uint64_t photo_width,
                                              std::uint64_t photo_height, double scene_width, double scene_height);

// Boxes in list order, each on the pixels the earlier ones left; parts outside the photo are cut.
// The noise of a blurred box comes from a seed drawn afresh for every call.
void hide_boxes_in_pixels(PixelImage& image, const std::vector<HideBox>& boxes);
// The same with a given seed (tests).
void hide_boxes_in_pixels(PixelImage& image, const std::vector<HideBox>& boxes, std::uint64_t seed);
// The mosaic's cell side for a box: max(min(W, H) / 6, 16).
std::uint64_t hide_cell_side(std::uint64_t width, std::uint64_t height);

}  // namespace quorla

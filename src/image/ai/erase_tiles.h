// The painted area of an "object" step cut into the pieces inpainted one at a time: dilated by a
// margin that grows with the picture, split into connected regions, near regions merged, too many
// replaced by one, long ones cut into at most four strips.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorla {

struct TileRect {
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool operator==(const TileRect&) const = default;
};
using InpaintTile = TileRect;

// clamp(round(max(W, H) x 0.0025), 3, 16).
std::uint64_t inpaint_margin(std::uint64_t width, std::uint64_t height);

// 1 where a non-zero byte lies within the (2r + 1) square around the pixel, else 0.
std::vector<std::uint8_t> dilate_mask(std::span<const std::uint8_t> mask, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius);

// 1 to 4 tiles of one region (picture coordinates) of the live mask.
std::vector<TileRect> split_region_into_tiles(std::span<const std::uint8_t> live, std::uint64_t width, TileRect region);
// Each region moved by (dx, dy) and split, region by region.
std::vector<TileRect> collect_region_tiles(const std::vector<TileRect>& regions, std::uint64_t dx, std::uint64_t dy,
                                           std::span<const std::uint8_t> live, std::uint64_t width);

struct InpaintTiles {
  std::vector<InpaintTile> tiles;
  std::vector<std::uint8_t> live;       // W x H, cleared tile by tile by the inpainting
  std::vector<std::uint8_t> reference;  // W x H, never changed
};
// None when nothing is painted.
std::optional<InpaintTiles> find_inpaint_tiles(std::span<const std::uint8_t> painted, std::uint64_t width,
                                               std::uint64_t height);

}  // namespace quorla

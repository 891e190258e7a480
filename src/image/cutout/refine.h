// The cut-out's mask refinement: the model's coarse mask (and the crop pass's mask, when there is
// one) becomes an alpha value for every source pixel, with the doubt score of the mask. All stages
// but the last work on a grid whose long side is at most 1536; the last carries a colour guided
// filter's coefficients back to full resolution, evaluated against each pixel's own colour. It
// reports no error; the caller guarantees the sizes and serialises calls (`refine_lock`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/cutout/guided_filter.h"

namespace quorla {

struct CutoutMasks {
  std::vector<float> coarse;               // side x side, 0..1
  std::optional<std::vector<float>> crop;  // side x side, 0..1, the model's mask of the crop
  std::uint64_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;  // source pixels
  std::uint64_t side = 0;
};

struct RefinedAlpha {
  std::vector<float> alpha;  // w x h, 0..1
  float doubt = 0;
};

struct WorkingGrid {
  std::uint64_t width = 0, height = 0;
};
// The source scaled so that its long side is at most 1536, each side at least 1.
WorkingGrid cutout_working_grid(std::uint64_t width, std::uint64_t height);

struct CutoutRadii {
  std::uint64_t band = 0;      // rb: band density
  std::uint64_t wide = 0;      // rg: wide guided filter
  std::uint64_t local_bg = 0;  // rs: local background colour
  std::uint64_t final_filter = 0;  // rf: final guided filter
  std::uint64_t interior = 0;  // r3: interior protection (its half is floor(r3 / 2))
  std::uint64_t reach = 0;     // r4: reach of the confident mask
};
CutoutRadii cutout_radii(const WorkingGrid& grid);

// `rgb` holds width x height x 3 bytes.
RefinedAlpha refine_cutout_mask(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                                const CutoutMasks& masks);

// The pieces of the refinement that the tests reach on their own.
// Step 10: solid holes whose mean mask is at least 0.5 filled, on a byte plane (1 solid).
std::vector<std::uint8_t> fill_enclosed_holes(std::span<const std::uint8_t> solid, std::span<const float> mask,
                                              std::uint64_t width, std::uint64_t height);
// Step 11: 1 where the pixel belongs to a kept 8-connected component of q > 0.02.
std::vector<std::uint8_t> kept_subject_pixels(std::span<const float> q, std::uint64_t width, std::uint64_t height);

// Step 13: rows [start, start + count) of the full-resolution alpha into `part`.
struct AlphaUpsample {
  const float* a_red = nullptr;  // the final coefficients on the working grid
  const float* a_green = nullptr;
  const float* a_blue = nullptr;
  const float* b = nullptr;
  const float* keep = nullptr;               // K on the working grid
  std::span<const std::uint8_t> rgb;         // the source, w x h x 3
  std::uint64_t source_width = 0, source_height = 0;
  WorkingGrid grid;
};
void upsample_alpha_rows(const AlphaUpsample& job, std::span<float> part, std::size_t start, std::size_t count);

}  // namespace quorla

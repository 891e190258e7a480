// The cut-out pipeline: the segmentation model on the whole photo and, when the subject is small
// enough, again on a crop around it; the mask refinement; and the foreground colour of every pixel
// estimated by two blur-fusion passes, so soft edges lose the background's tint. Two locks, never
// held together: the model's slot lock for the model passes, `refine_lock` for the rest, so one
// photo's model passes can run while another's is being refined.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/cutout/plane_arena.h"
#include "image/pix.h"

namespace quorla {

struct CutoutOutput {
  PixelImage image;  // w x h, RGBA, 8-bit, the input's metadata block
  float doubt = 0;
};

// Reports 0.55, 0.7, 0.78, 0.86 and 0.94.
Result<CutoutOutput> run_cutout_pipeline(const PixelImage& input, const ProgressSink& sink);

// Step 1: R, G, B bytes of every pixel (grey replicated, alpha ignored, 16-bit rounded to 8).
std::vector<std::uint8_t> cutout_rgb_copy(const PixelImage& input);

// Step 5: the crop around the coarse mask's subject, or nothing when no crop pass runs.
struct CutoutCrop {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const CutoutCrop&) const = default;
};
std::optional<CutoutCrop> decide_cutout_crop(std::span<const float> coarse, std::uint64_t side, std::uint64_t width,
                                             std::uint64_t height);

// Step 9's foreground colours, two blur-fusion passes per colour: byte c of every pixel of `rgba`
// (W x H x 4 bytes) for c = 0, 1, 2. `rgb` holds W x H x 3 bytes, `alpha` the W x H matte. Checks
// the sink before each colour (false: cancelled, nothing more written) and reports 0.78, 0.86 and
// 0.94 after them. Its working planes come from `pool` when it is given (blocks of W x H).
bool estimate_cutout_colours(std::span<const std::uint8_t> rgb, std::span<const float> alpha, std::uint64_t width,
                             std::uint64_t height, std::span<std::uint8_t> rgba, const ProgressSink& sink,
                             BlockPool* pool = nullptr);

// Step 9's radii for the long side L: r1 = min(240, max(8, round(L * 90 / 2000))),
// r2 = min(16, max(2, round(L * 6 / 2000))).
struct BlurFusionRadii {
  std::uint64_t wide = 0, narrow = 0;
};
BlurFusionRadii blur_fusion_radii(std::uint64_t width, std::uint64_t height);

}  // namespace quorla

// Brush strokes as pixels: the hard mask an "object" step inpaints, the feathered coverage of one
// stroke, and the compositing of "cut" (lower the alpha) and "restore" (lay the original back over
// the picture) into one patch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "core/progress.h"
#include "image/ai/erase_patch.h"
#include "image/ai/erase_steps.h"

namespace quorla {

// R = max(r x max(W, H), 0.5).
double stroke_pixel_radius(double radius, std::uint64_t width, std::uint64_t height);
// 1 within 0.7 R of the segment, 0 from R on, a linear rim between.
double stroke_coverage(double px, double py, const StrokeSegment& segment, double radius);

// W x H bytes, 1 where any stroke covers the pixel's centre.
std::vector<std::uint8_t> object_stroke_mask(const std::vector<EraseStroke>& strokes, std::uint64_t width,
                                             std::uint64_t height);

struct SoftStrokeMask {
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;
  std::vector<float> coverage;  // (right - left) x (bottom - top)
};
std::optional<SoftStrokeMask> soft_stroke_mask(std::uint64_t width, std::uint64_t height, const EraseStroke& stroke);

// Without an original the strokes cut, with one (W x H x 4 bytes of RGBA) they restore. Zero or one
// patch: 4 bands for a picture with alpha, else 3.
Result<std::vector<ErasePatch>> apply_brush_strokes(const PixelImage& image, const std::vector<EraseStroke>& strokes,
                                                    std::optional<std::span<const std::uint8_t>> original,
                                                    const ProgressSink& sink);

}  // namespace quorla

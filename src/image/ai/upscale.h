// The Upscale tool: a photo enlarged 2 or 4 times by the photo enlarger (a fixed 4x model) within
// fixed memory and work limits, in 512-pixel tiles with 32 pixels of context, the alpha band
// enlarged beside it with Catmull-Rom taps, saved as "<stem> upscaled.<ext>" in the source's format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/job_context.h"
#include "image/job.h"
#include "image/onnx/slots.h"
#include "image/pix.h"
#include "image/pixels/kernels.h"

namespace quorla {

inline constexpr const char* kUpscaleSizeUnreadable = "The Upscale size is not readable. Choose 2x or 4x in Settings.";

// 2 when absent or null, else exactly an unsigned 2 or 4.
Result<std::uint32_t> upscale_factor(const nlohmann::json& settings);

struct UpscalePlan {
  std::uint64_t grid_width = 0, grid_height = 0;
  std::uint64_t output_width = 0, output_height = 0;
  std::uint64_t box = 1;  // the model's 4x output averaged over box x box blocks
  std::uint64_t source_extent_width = 0, source_extent_height = 0;
  bool operator==(const UpscalePlan&) const = default;
};

struct UpscaleSource {
  std::uint64_t width = 0, height = 0, bands = 3;
  bool sixteen_bit = false;
};

// The grid, the output size and the averaging within the output budget, the side limit of the
// format (`label`, "WEBP" ...) and the model's grid limits; or the refusal's message.
Result<UpscalePlan> plan_upscale(const UpscaleSource& source, std::uint32_t factor, std::string_view label,
                                 bool on_card);

struct UpscaleTile {
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
  std::uint64_t pad_x = 0, pad_y = 0, pad_width = 0, pad_height = 0;
  bool operator==(const UpscaleTile&) const = default;
};
// 512-pixel tiles of the grid, row-major, each with up to 32 pixels of margin.
std::vector<UpscaleTile> upscale_tiles(std::uint64_t grid_width, std::uint64_t grid_height);

// Tap lists for output indices 0 .. count - 1: area coverage when `scale` (source extent per
// output extent) is above 1, else Catmull-Rom; indices clamp to `last`.
WeightTable upscale_taps(double scale, std::uint64_t last, std::uint64_t count);

// The row workers: `part` holds output rows [first, first + count).
void resample_rgb_rows(std::span<const float> plane, std::uint64_t source_width, const WeightTable& columns,
                       const WeightTable& rows, std::span<float> part, std::size_t first, std::size_t count);
struct AlphaTarget {
  float max = 255;
  std::uint64_t bands = 4;
  std::uint64_t sample_bytes = 1;
  std::uint64_t row_stride = 0;
};
void resample_alpha_rows(std::span<const float> alpha, std::uint64_t source_width, const WeightTable& columns,
                         const WeightTable& rows, std::span<std::uint8_t> part, std::size_t first, std::size_t count,
                         const AlphaTarget& target);

// The model pass: colour bands of `output` from `source` as the plan says; progress 0.62 to 0.92.
Status run_upscale_tiles(const PixelImage& source, const UpscalePlan& plan, PixelImage& output,
                         LoadedUpscaleModel& model, const ProgressSink& sink);
// The alpha pass: the last band of `output` from the source's last band.
void enlarge_alpha(const PixelImage& source, const UpscalePlan& plan, PixelImage& output);

// The tool: decode, plan, enlarge, save "<stem> upscaled.<ext>".
Result<std::filesystem::path> upscale_image(const nlohmann::json& settings, const JobContext& context, ImageJob& job);

}  // namespace quorla

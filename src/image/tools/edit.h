// The Edit tool's nineteen photo adjustments: the settings table and its reader, the smoothed tone,
// clarity and haze bases on coarse grids, and the pipeline that applies everything at full size on
// the row workers (a statistics pass, then an adjustment pass cancelled per block of 64 rows). All
// arithmetic is in doubles except where a base value is rounded to float, so two runs give the
// same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/progress.h"
#include "image/pix.h"

namespace quorla {

struct EditSettingRow {
  std::string_view key;
  double minimum;
  double maximum;
  double divisor;  // 100 for percentages, 1 for stops and degrees
};
extern const std::array<EditSettingRow, 19> kEditSettingRows;

struct EditSettings {
  double exposure = 0, gain = 1;
  double brightness = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0, gamma = 0;
  double temperature = 0, tint = 0, saturation = 0, vibrance = 0;
  double hue = 0;
  double clarity = 0, dehaze = 0, sharpen = 0, noise = 0, grain = 0, vignette = 0;
  double wb_red = 1, wb_green = 1, wb_blue = 1;
  std::array<double, 9> hue_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};

  bool all_zero() const;
};

Result<double> read_edit_setting(const nlohmann::json& settings, const EditSettingRow& row);
// Null or an object; numbers clamped into their rows, non-finite numbers and nulls count as 0.
Result<EditSettings> parse_edit_settings(const nlohmann::json& settings);

struct EditGrid {
  std::size_t cell = 1;  // pixels per cell side
  std::size_t columns = 0, rows = 0;
  std::size_t radius = 1;  // in cells
};
// The grid of a smoothing radius `radius` pixels over a width x height picture.
EditGrid edit_grid_for(double radius, std::size_t width, std::size_t height);

struct GridSums {
  std::vector<double> sum, sum_sq, count;
};
struct EditGridSums {
  GridSums tone, clarity, haze;
};
EditGridSums alloc_edit_buffers(const EditGrid& tone, const EditGrid& clarity, const EditGrid& haze);

struct EdgeAwareBase {
  std::vector<double> a, b;
  EditGrid grid;
};
std::vector<double> box_mean_grid(const std::vector<double>& values, std::size_t columns, std::size_t rows,
                                  std::size_t radius);
EdgeAwareBase build_edge_aware_base(const GridSums& sums, const EditGrid& grid, double epsilon);
// The brightest smoothed dark-channel cell, at least 0.05.
double haze_colour_of(const GridSums& haze, const EditGrid& grid);
// A x input + B with A and B read bilinearly at pixel (x, y), rounded to float.
double read_edge_aware_base(const EdgeAwareBase& base, std::size_t x, std::size_t y, double input);

// The grain hash of lattice point (i, j).
std::uint32_t edit_grain_hash(std::uint32_t i, std::uint32_t j);

// The adjusted picture: 3 bands (4 with alpha), the source's depth and metadata block. `scale` is
// pixels of `source` per full-size pixel (1 for the tool). Gives "Cancelled." when the sink is.
Result<PixelImage> apply_edit_settings(const PixelImage& source, const EditSettings& settings, double scale,
                                       const ProgressSink& sink);

}  // namespace quorla

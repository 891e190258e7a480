// Small numeric tables and per-pixel extractions the pixel tools are built from: resampling weights
// (area average when shrinking, two-tap linear when enlarging, bicubic), the sRGB-to-linear table,
// the Gaussian kernel, alpha, channel and luma planes, cell averages. Pure functions; the results
// equal the scalar formulas bit for bit (the order of additions included), so callers may compare
// and threshold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image/pix.h"

namespace quorla {

struct ResampleTap {
  std::uint64_t index = 0;
  float weight = 0;
  bool operator==(const ResampleTap&) const = default;
};
using TapList = std::vector<ResampleTap>;
using WeightTable = std::vector<TapList>;  // entry k belongs to output position start + k

// `scale` is input samples per output sample; n the input length.
WeightTable collect_resize_weights(double scale, std::uint64_t n, std::uint64_t start, std::uint64_t end);
// `largest` is n - 1 (n at least 1).
WeightTable collect_bicubic_weights(double scale, std::uint64_t n, std::int64_t largest, std::uint64_t start,
                                    std::uint64_t end);

std::vector<double> build_srgb_to_linear_table(double max_value, std::uint64_t first, std::uint64_t last);
// Not normalised: exp(-(i*i) / (sigma*2*sigma)) for i from first to last.
std::vector<double> build_gaussian_kernel(double sigma, std::int64_t first, std::int64_t last);

// The last band of each pixel of [start, end) divided by `divisor`.
std::vector<float> collect_alpha_samples(const PixelImage& image, std::size_t start, std::size_t end, float divisor);
// Sample 3p + channel / 255 of each pixel p of [start, end).
std::vector<float> collect_channel_floats(std::span<const float> samples, std::size_t channel, std::size_t start,
                                          std::size_t end);
std::vector<float> collect_rgb_floats(std::span<const std::uint8_t> samples, std::size_t channel, std::size_t start,
                                      std::size_t end);
// (G * 0.587 + R * 0.299) + B * 0.114 in floats.
float luma_of(float r, float g, float b);
std::vector<float> collect_luma_row(const std::function<float(std::size_t pixel, int channel)>& pixel,
                                    std::size_t start, std::size_t end);
std::vector<float> collect_blend_values(std::span<const float> red, std::span<const float> green,
                                        std::span<const float> blue, std::size_t start, std::size_t end);
// Value k: sums[k] / weights[(first + k) / group], rounded to float.
std::vector<float> divide_by_group_weights(std::span<const double> sums, std::size_t first,
                                           std::span<const double> weights, std::size_t group);

}  // namespace quorla

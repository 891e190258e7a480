// The two numeric building blocks of the model-driven photo tools: the box mean of a float plane
// (running sums, so its cost does not grow with the radius) and the separable resampler of
// interleaved float pixels (area average when shrinking, two-tap linear when enlarging). Both split
// every pass into bands of lines on the row workers; each call owns its buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorla {

// The mean over the (2r + 1) x (2r + 1) window around each value, the window clipped at the edges
// and divided by the number of values inside it. `plane` holds width x height values, row-major.
std::vector<float> filter_float_plane(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius);

// `pixels` holds source width x source height x channels values (both source sides at least 1);
// the result target width x target height x channels.
std::vector<float> resize_rgb_pixels(std::span<const float> pixels, std::uint64_t source_width,
                                     std::uint64_t source_height, std::uint64_t target_width,
                                     std::uint64_t target_height, std::uint64_t channels);

}  // namespace quorla

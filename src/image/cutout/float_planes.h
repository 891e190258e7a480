// The two numeric building blocks of the model-driven photo tools: the box mean of a float plane
// (running sums, so its cost does not grow with the radius) and the separable resampler of
// interleaved float pixels (area average when shrinking, two-tap linear when enlarging). Both split
// every pass into bands of lines on the row workers.
//
// `box_means` is the box mean's engine: several planes of one radius in one row sweep and one
// column sweep, each input value produced on the fly (a product needs no plane of its own) and
// each mean handed to the caller as soon as its column sum has it (a per-pixel step that follows
// the box needs no plane for the means either). Every mean is computed by the very additions, in
// the very order, of `filter_float_plane`, so fusing changes no value.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "image/pixels/row_workers.h"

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
// The same of bytes, read as the floats 0 to 255 (no float copy of the source is made).
std::vector<float> resize_rgb_bytes(std::span<const std::uint8_t> pixels, std::uint64_t source_width,
                                    std::uint64_t source_height, std::uint64_t target_width,
                                    std::uint64_t target_height, std::uint64_t channels);

namespace box_detail {

// The row pass of one row: out[x] is the mean of value(first + x') over the clipped window of x,
// with a double running sum (the entering value added, then the leaving one subtracted).
template <class Value>
void box_row(const Value& value, std::size_t first, std::size_t w, std::size_t r, float* out) {
  double sum = 0;
  for (std::size_t x = 0; x < std::min(r, w); ++x) sum += value(first + x);
  for (std::size_t x = 0; x < w; ++x) {
    if (x + r < w) sum += value(first + x + r);
    if (x > r) sum -= value(first + x - r - 1);
    const std::size_t lo = x > r ? x - r : 0, hi = std::min(w - 1, x + r);
    out[x] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
  }
}

}  // namespace box_detail

// K box means of radius r over a w x h grid. value(k, i) is input k at index i, k being a
// std::integral_constant (it may be called more than once for one index and must give the same
// float each time); rows[k] is a scratch plane
// of w x h floats for input k's row pass. emit(y, start, n, means) is called on the workers, once
// for every row y and band of columns [start, start + n), with the K means of those pixels as
// means[k * n + j]; it must write only those pixels. With radius 0 the means are the values.
template <std::size_t K, class Value, class Emit>
void box_means(std::size_t w, std::size_t h, std::size_t r, const Value& value, const std::array<float*, K>& rows,
               const Emit& emit) {
  if (w == 0 || h == 0) return;
  run_rows_range(h, [&](std::size_t start, std::size_t end) {
    const auto one_input = [&](auto k) {
      const auto input = [&](std::size_t i) -> float { return value(k, i); };
      for (std::size_t y = start; y < end; ++y) {
        if (r == 0) {
          for (std::size_t x = 0; x < w; ++x) rows[k][y * w + x] = input(y * w + x);
        } else {
          box_detail::box_row(input, y * w, w, r, rows[k] + y * w);
        }
      }
    };
    [&]<std::size_t... ks>(std::index_sequence<ks...>) {
      (one_input(std::integral_constant<std::size_t, ks>{}), ...);
    }(std::make_index_sequence<K>{});
  });
  // Columns in bands: each worker walks all rows of its own columns with one running sum per column.
  run_rows_range(w, [&](std::size_t start, std::size_t end) {
    const std::size_t n = end - start;
    std::vector<float> means(K * n);
    if (r == 0) {
      for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t k = 0; k < K; ++k) std::copy_n(rows[k] + y * w + start, n, means.data() + k * n);
        emit(y, start, n, static_cast<const float*>(means.data()));
      }
      return;
    }
    std::vector<double> sums(K * n, 0.0);
    for (std::size_t y = 0; y < std::min(r, h); ++y)
      for (std::size_t k = 0; k < K; ++k)
        for (std::size_t i = 0; i < n; ++i) sums[k * n + i] += rows[k][y * w + start + i];
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t k = 0; k < K; ++k) {
        double* s = sums.data() + k * n;
        if (y + r < h) {
          const float* in = rows[k] + (y + r) * w + start;
          for (std::size_t i = 0; i < n; ++i) s[i] += in[i];
        }
        if (y > r) {
          const float* in = rows[k] + (y - r - 1) * w + start;
          for (std::size_t i = 0; i < n; ++i) s[i] -= in[i];
        }
      }
      const std::size_t lo = y > r ? y - r : 0, hi = std::min(h - 1, y + r);
      const double reciprocal = 1.0 / static_cast<double>(hi - lo + 1);
      for (std::size_t j = 0; j < K * n; ++j) means[j] = static_cast<float>(sums[j] * reciprocal);
      emit(y, start, n, static_cast<const float*>(means.data()));
    }
  });
}

// One box mean of `plane` into `out`, with `rows` as the row pass's scratch (all w x h floats).
void filter_float_plane_into(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                             std::uint64_t radius, float* rows, float* out);

}  // namespace quorla

// Box means and resampling of float planes on the row workers.
#include "image/cutout/float_planes.h"

#include <algorithm>

#include "image/pixels/kernels.h"
#include "image/pixels/row_workers.h"

namespace quorla {
std::vector<float> filter_float_plane(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius) {
  const std::size_t w = width, h = height, r = radius;
  if (r == 0 || w == 0 || h == 0) return std::vector<float>(plane.begin(), plane.end());
  std::vector<float> rows(w * h);
  run_rows_range(h, [&](std::size_t start, std::size_t end) {
    for (std::size_t y = start; y < end; ++y) {
      const float* in = plane.data() + y * w;
      float* out = rows.data() + y * w;
      double sum = 0;
      for (std::size_t x = 0; x < std::min(r, w); ++x) sum += in[x];
      for (std::size_t x = 0; x < w; ++x) {
        if (x + r < w) sum += in[x + r];
        if (x > r) sum -= in[x - r - 1];
        const std::size_t lo = x > r ? x - r : 0, hi = std::min(w - 1, x + r);
        out[x] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
      }
    }
  });
  std::vector<float> result(w * h);
  // Columns in bands: each worker walks all rows of its own columns with one running sum per column.
  run_rows_range(w, [&](std::size_t start, std::size_t end) {
    const std::size_t n = end - start;
    std::vector<double> sums(n, 0.0);
    for (std::size_t y = 0; y < std::min(r, h); ++y)
      for (std::size_t i = 0; i < n; ++i) sums[i] += rows[y * w + start + i];
    for (std::size_t y = 0; y < h; ++y) {
      if (y + r < h)
        for (std::size_t i = 0; i < n; ++i) sums[i] += rows[(y + r) * w + start + i];
      if (y > r)
        for (std::size_t i = 0; i < n; ++i) sums[i] -= rows[(y - r - 1) * w + start + i];
      const std::size_t lo = y > r ? y - r : 0, hi = std::min(h - 1, y + r);
      const double reciprocal = 1.0 / static_cast<double>(hi - lo + 1);
      float* out = result.data() + y * w + start;
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(sums[i] * reciprocal);
    }
  });
  return result;
}

std::vector<float> resize_rgb_pixels(std::span<const float> pixels, std::uint64_t source_width,
                                     std::uint64_t source_height, std::uint64_t target_width,
                                     std::uint64_t target_height, std::uint64_t channels) {
  const std::size_t sw = source_width, sh = source_height, tw = target_width, th = target_height, c = channels;
  if (sw == 0 || sh == 0 || tw == 0 || th == 0 || c == 0) return std::vector<float>(tw * th * c);
  const WeightTable columns = collect_resize_weights(double(sw) / double(tw), sw, 0, tw);
  const WeightTable rows = collect_resize_weights(double(sh) / double(th), sh, 0, th);

  std::vector<float> across(tw * sh * c);
  run_rows_range(sh, [&](std::size_t start, std::size_t end) {
    for (std::size_t y = start; y < end; ++y) {
      const float* in = pixels.data() + y * sw * c;
      float* out = across.data() + y * tw * c;
      for (std::size_t x = 0; x < tw; ++x)
        for (std::size_t k = 0; k < c; ++k) {
          float acc = -0.0f;
          for (const ResampleTap& tap : columns[x]) acc += tap.weight * in[tap.index * c + k];
          out[x * c + k] = acc;
        }
    }
  });

  std::vector<float> result(tw * th * c, 0.0f);
  const std::size_t row_length = tw * c;
  run_rows_range(th, [&](std::size_t start, std::size_t end) {
    for (std::size_t y = start; y < end; ++y) {
      float* out = result.data() + y * row_length;
      for (const ResampleTap& tap : rows[y]) {
        const float* in = across.data() + tap.index * row_length;
        for (std::size_t i = 0; i < row_length; ++i) out[i] += tap.weight * in[i];
      }
    }
  });
  return result;
}

}  // namespace quorla

// Box means and resampling of float planes on the row workers.
#include "image/cutout/float_planes.h"

#include <algorithm>

#include "image/cutout/plane_arena.h"
#include "image/pixels/kernels.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

// The resampler over a source of floats or of bytes (a byte is read as the float of its value).
template <class Sample>
std::vector<float> resize_interleaved(std::span<const Sample> pixels, std::uint64_t source_width,
                                      std::uint64_t source_height, std::uint64_t target_width,
                                      std::uint64_t target_height, std::uint64_t channels) {
  const std::size_t sw = source_width, sh = source_height, tw = target_width, th = target_height, c = channels;
  if (sw == 0 || sh == 0 || tw == 0 || th == 0 || c == 0) return std::vector<float>(tw * th * c);
  const WeightTable columns = collect_resize_weights(double(sw) / double(tw), sw, 0, tw);
  const WeightTable rows = collect_resize_weights(double(sh) / double(th), sh, 0, th);

  const FloatBuffer across(tw * sh * c);  // every value written below
  run_rows_range(sh, [&](std::size_t start, std::size_t end) {
    for (std::size_t y = start; y < end; ++y) {
      const Sample* in = pixels.data() + y * sw * c;
      float* out = across.data() + y * tw * c;
      for (std::size_t x = 0; x < tw; ++x)
        for (std::size_t k = 0; k < c; ++k) {
          float acc = -0.0f;
          for (const ResampleTap& tap : columns[x]) acc += tap.weight * static_cast<float>(in[tap.index * c + k]);
          out[x * c + k] = acc;
        }
    }
  });

  std::vector<float> result;
  reserve_with_large_pages(result, tw * th * c);
  result.resize(tw * th * c, 0.0f);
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

}  // namespace

void filter_float_plane_into(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                             std::uint64_t radius, float* rows, float* out) {
  const std::size_t w = width;
  box_means<1>(
      w, height, radius, [&](std::size_t, std::size_t i) { return plane[i]; }, std::array<float*, 1>{rows},
      [&](std::size_t y, std::size_t start, std::size_t n, const float* means) {
        std::copy_n(means, n, out + y * w + start);
      });
}

std::vector<float> filter_float_plane(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                                      std::uint64_t radius) {
  const std::size_t w = width, h = height;
  if (radius == 0 || w == 0 || h == 0) return std::vector<float>(plane.begin(), plane.end());
  std::vector<float> rows(w * h), result(w * h);
  filter_float_plane_into(plane, w, h, radius, rows.data(), result.data());
  return result;
}

std::vector<float> resize_rgb_pixels(std::span<const float> pixels, std::uint64_t source_width,
                                     std::uint64_t source_height, std::uint64_t target_width,
                                     std::uint64_t target_height, std::uint64_t channels) {
  return resize_interleaved(pixels, source_width, source_height, target_width, target_height, channels);
}

std::vector<float> resize_rgb_bytes(std::span<const std::uint8_t> pixels, std::uint64_t source_width,
                                    std::uint64_t source_height, std::uint64_t target_width,
                                    std::uint64_t target_height, std::uint64_t channels) {
  return resize_interleaved(pixels, source_width, source_height, target_width, target_height, channels);
}

}  // namespace quorla

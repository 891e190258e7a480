// Box means and resampling of float planes on the row workers.
#include "image/cutout/float_planes.h"

#include <algorithm>
#include <limits>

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

  // The widest reach of a target row's taps: each band keeps that many source rows resampled across
  // in a ring, so no intermediate of the whole picture is made. A source row is resampled once per
  // band that reads it (the rows are read in increasing order), always to the same values.
  std::size_t reach = 1;
  for (const TapList& taps : rows)
    if (!taps.empty()) reach = std::max<std::size_t>(reach, taps.back().index - taps.front().index + 1);

  const std::size_t row_length = tw * c;
  std::vector<float> result;
  reserve_with_large_pages(result, th * row_length);
  result.resize(th * row_length, 0.0f);
  run_rows_range(th, [&](std::size_t start, std::size_t end) {
    std::vector<float> ring(reach * row_length);
    std::vector<std::size_t> held(reach, std::numeric_limits<std::size_t>::max());
    auto across = [&](std::size_t sy) -> const float* {
      float* out = ring.data() + (sy % reach) * row_length;
      if (held[sy % reach] == sy) return out;
      held[sy % reach] = sy;
      const Sample* in = pixels.data() + sy * sw * c;
      for (std::size_t x = 0; x < tw; ++x)
        for (std::size_t k = 0; k < c; ++k) {
          float acc = -0.0f;
          for (const ResampleTap& tap : columns[x]) acc += tap.weight * static_cast<float>(in[tap.index * c + k]);
          out[x * c + k] = acc;
        }
      return out;
    };
    for (std::size_t y = start; y < end; ++y) {
      float* out = result.data() + y * row_length;
      for (const ResampleTap& tap : rows[y]) {
        const float* in = across(tap.index);
        for (std::size_t i = 0; i < row_length; ++i) out[i] += tap.weight * in[i];
      }
    }
  });
  return result;
}

}  // namespace

void throw_box_overrun() { throw Panic("box mean fed past the rows it still needs"); }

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
  std::vector<float> rows(box_scratch_size(w, h, radius)), result(w * h);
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

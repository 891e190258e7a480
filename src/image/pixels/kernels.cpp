// Resampling weights, colour tables and plane extractions.
#include "image/pixels/kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorla {

namespace {

std::uint64_t floor_to_u64(double v) {
  const double f = std::floor(v);
  if (!(f > 0)) return 0;  // negative and NaN give 0
  // The literal rounds to 2^64 as a double. Converting that or more to an integer is undefined, so
  // it is caught here.
  if (f >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

std::int64_t saturate_i64(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The area-average taps of output o when shrinking; `index_of` maps an input index (bicubic caps
// it at the largest index and merges repeats into the last tap).
template <class IndexOf>
TapList shrink_taps(double s, std::uint64_t n, std::uint64_t o, IndexOf index_of, bool merge_last) {
  TapList taps;
  taps.reserve(static_cast<std::size_t>(std::ceil(s)) + 1);
  // Output o covers the input from o * s to (o + 1) * s. With s = 2.5 and o = 1 that is 2.5 to 5:
  // input 2 is half covered and weighs 0.5 / 2.5 = 0.2, inputs 3 and 4 weigh 0.4 each.
  const double lo = static_cast<double>(o) * s;
  const double hi = (static_cast<double>(o) + 1.0) * s;
  // Stops at the input's end even when the span reaches further. The weights are not rescaled, so
  // they sum to 1 only for a span inside the input.
  for (std::uint64_t j = floor_to_u64(lo); j < n && hi > static_cast<double>(j); ++j) {
    const double jd = static_cast<double>(j);
    const double w = (std::min(jd + 1.0, hi) - std::max(lo, jd)) / s;
    // Rounding of the span's ends can leave a sliver of no width; it gets no tap.
    if (!(w > 0)) continue;
    const std::uint64_t index = index_of(j);
    // Comparing with the last tap is enough, because j rises and the cap keeps equal indexes next
    // to each other.
    if (merge_last && !taps.empty() && taps.back().index == index) taps.back().weight += static_cast<float>(w);
    else taps.push_back({index, static_cast<float>(w)});
  }
  return taps;
}

}  // namespace

// `s` is input samples per output sample: above 1 the covered inputs are averaged, otherwise two
// neighbours are blended linearly. Row k of the table belongs to output start + k.
WeightTable collect_resize_weights(double s, std::uint64_t n, std::uint64_t start, std::uint64_t end) {
  WeightTable table;
  if (end <= start) return table;
  table.reserve(end - start);
  for (std::uint64_t o = start; o < end; ++o) {
    if (s > 1.0) {
      table.push_back(shrink_taps(s, n, o, [](std::uint64_t j) { return j; }, false));
      continue;
    }
    // Lines up sample centres, not edges: with s = 0.5, output 2 falls at 2.5 * 0.5 - 0.5 = 0.75,
    // giving input 0 the weight 0.25 and input 1 the weight 0.75.
    double x = (static_cast<double>(o) + 0.5) * s - 0.5;
    // Without the test, n - 1 would wrap round to a huge number for an empty input.
    const double top = n == 0 ? 0.0 : static_cast<double>(n - 1);
    x = std::clamp(x, 0.0, top);
    const double u = std::floor(x);
    const float t = static_cast<float>(x - u);
    const std::uint64_t ui = static_cast<std::uint64_t>(u);
    // The second tap is left out at the last input and for a zero weight, so no index goes past
    // the end unless the input is empty.
    if (ui + 1 < n && t > 0) table.push_back({{ui, 1.0f - t}, {ui + 1, t}});
    else table.push_back({{ui, 1.0f}});
  }
  return table;
}

// `n` bounds only the shrinking branch. When enlarging, the indexes are held in range by `largest`
// alone.
WeightTable collect_bicubic_weights(double s, std::uint64_t n, std::int64_t largest, std::uint64_t start,
                                    std::uint64_t end) {
  WeightTable table;
  if (end <= start) return table;
  table.reserve(end - start);
  const std::uint64_t cap = largest < 0 ? 0 : static_cast<std::uint64_t>(largest);
  for (std::uint64_t o = start; o < end; ++o) {
    if (s > 1.0) {
      table.push_back(shrink_taps(s, n, o, [cap](std::uint64_t j) { return std::min(j, cap); }, true));
      continue;
    }
    // Not clamped as in collect_resize_weights: near the edges x may lie outside the input, and
    // the indexes are limited one by one below.
    const double x = (static_cast<double>(o) + 0.5) * s - 0.5;
    const double g = std::floor(x);
    const double t = x - g;
    // The cubic weights of the four inputs from g - 1 to g + 2. At t = 0.5 they are -0.0625,
    // 0.5625, 0.5625 and -0.0625, which sum to 1; the outer two can be negative.
    const double w[4] = {((1 - 0.5 * t) * t - 0.5) * t, (1.5 * t - 2.5) * t * t + 1, ((2 - 1.5 * t) * t + 0.5) * t,
                         (0.5 * t - 0.5) * t * t};
    const std::int64_t gi = saturate_i64(g);
    TapList taps;
    taps.reserve(4);
    for (int d = 0; d < 4; ++d) {
      // `gi` may be at a limit of 64 bits, where subtracting 1 or adding d would overflow, so the
      // sum is made in 128 bits.
      const __int128 raw = static_cast<__int128>(gi) - 1 + d;
      const std::uint64_t index =
          raw < 0 ? 0 : (raw > static_cast<__int128>(largest) ? cap : static_cast<std::uint64_t>(raw));
      const float wd = static_cast<float>(w[d]);
      // Neighbours past an edge fall on the edge sample and share one tap. With g = 0 and t = 0.5,
      // raw indexes -1 and 0 both give index 0, with weight -0.0625 + 0.5625 = 0.5.
      auto it = std::find_if(taps.begin(), taps.end(), [index](const ResampleTap& tap) { return tap.index == index; });
      if (it != taps.end()) it->weight += wd;
      else taps.push_back({index, wd});
    }
    // Done after the merging, since only the summed weight counts. An output exactly on an input
    // (t = 0) keeps the single weight 1.
    std::erase_if(taps, [](const ResampleTap& tap) { return tap.weight == 0.0f; });
    table.push_back(std::move(taps));
  }
  return table;
}

// `last` is included, unlike the `end` of the other ranges here, and value i sits at i - first.
// With max_value 255, value 10 (0.0392) is on the straight part and 11 (0.0431) on the power
// curve.
std::vector<double> build_srgb_to_linear_table(double max_value, std::uint64_t first, std::uint64_t last) {
  std::vector<double> table;
  if (last < first) return table;
  table.reserve(last - first + 1);
  for (std::uint64_t i = first; i <= last; ++i) {
    const double v = static_cast<double>(i) / max_value;
    table.push_back(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return table;
}

// The weights are not divided by their sum: the middle one is 1, and with sigma 1 its neighbours
// are about 0.607. `sigma` must not be 0, or the middle becomes NaN.
std::vector<double> build_gaussian_kernel(double sigma, std::int64_t first, std::int64_t last) {
  std::vector<double> kernel;
  if (last < first) return kernel;
  kernel.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t i = first; i <= last; ++i)
    kernel.push_back(std::exp(-static_cast<double>(i * i) / (sigma * 2 * sigma)));
  return kernel;
}

// Reads the last band of each pixel, for RGBA pixel 2 sample 3 * 4 - 1 = 11. The image must have
// alpha, as in RGB the last band is blue.
std::vector<float> collect_alpha_samples(const PixelImage& image, std::size_t start, std::size_t end, float divisor) {
  std::vector<float> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t p = start; p < end; ++p)
    out.push_back(static_cast<float>(read_sample(image, (p + 1) * image.bands - 1)) / divisor);
  return out;
}

// Three samples a pixel side by side, so `channel` is 0 to 2: channel 1 of pixel 4 is sample 13.
std::vector<float> collect_channel_floats(std::span<const float> samples, std::size_t channel, std::size_t start,
                                          std::size_t end) {
  std::vector<float> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t p = start; p < end; ++p) out.push_back(samples[3 * p + channel] / 255.0f);
  return out;
}

std::vector<float> collect_rgb_floats(std::span<const std::uint8_t> samples, std::size_t channel, std::size_t start,
                                      std::size_t end) {
  std::vector<float> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t p = start; p < end; ++p) out.push_back(static_cast<float>(samples[3 * p + channel]) / 255.0f);
  return out;
}

// The weights sum to 1, so a grey pixel keeps its value. Adding the terms in another order can
// change the last bit of the result.
float luma_of(float r, float g, float b) {
  const float gr = g * 0.587f + r * 0.299f;
  return gr + b * 0.114f;
}

std::vector<float> collect_luma_row(const std::function<float(std::size_t, int)>& pixel, std::size_t start,
                                    std::size_t end) {
  std::vector<float> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t p = start; p < end; ++p) {
    // Read into variables to fix the order red, green, blue; as arguments of one call they could
    // be evaluated in any order.
    const float r = pixel(p, 0);
    const float g = pixel(p, 1);
    const float b = pixel(p, 2);
    out.push_back(luma_of(r, g, b));
  }
  return out;
}

// Each of the three planes must hold at least `end` values.
std::vector<float> collect_blend_values(std::span<const float> red, std::span<const float> green,
                                        std::span<const float> blue, std::size_t start, std::size_t end) {
  std::vector<float> out;
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) out.push_back(luma_of(red[i], green[i], blue[i]));
  return out;
}

std::vector<float> divide_by_group_weights(std::span<const double> sums, std::size_t first,
                                           std::span<const double> weights, std::size_t group) {
  std::vector<float> out;
  out.reserve(sums.size());
  // `sums` is a slice whose first element has index `first` in the whole, and each run of `group`
  // elements shares a weight. With first 4 and group 3, the slice starts with two elements under
  // weight 1, then goes on to weight 2. Used weights must not be 0.
  for (std::size_t k = 0; k < sums.size(); ++k) out.push_back(static_cast<float>(sums[k] / weights[(first + k) / group]));
  return out;
}

}  // namespace quorla

// Mask bytes, float planes and their per-pixel combinations.
#include "image/pixels/planes.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quorla {

namespace {

// A NaN comes out as 0: std::max returns its first argument when the comparison fails, so the
// constant must stay first. With the arguments of std::max swapped, NaN would pass through to
// std::min and end as 1.
float clamp_unit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Out comes first because callers name only it, while In and F are deduced. Deduction needs a real
// span, since a vector passed directly would not match.
template <class Out, class In, class F>
std::vector<Out> map_all(std::span<const In> in, F f) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const In& v : in) out.push_back(f(v));
  return out;
}

// f receives the absolute index i, not the offset within the range, so result k belongs to index
// start + k.
template <class F>
std::vector<float> map_range(std::size_t start, std::size_t end, F f) {
  std::vector<float> out;
  // This must come before the subtraction below: the sizes are unsigned, so a reversed range would
  // wrap to a huge reserve.
  if (end <= start) return out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) out.push_back(f(i));
  return out;
}

}  // namespace

std::vector<float> convert_mask_list_to_floats(std::vector<std::uint8_t>&& mask) {
  // Binding to an rvalue reference moves nothing by itself. The local takes the buffer, which is
  // then freed on return instead of living on in the caller's variable.
  std::vector<std::uint8_t> taken = std::move(mask);
  return convert_mask_bytes_to_floats(taken);
}

std::vector<float> convert_mask_bytes_to_floats(std::span<const std::uint8_t> mask) {
  return map_all<float>(mask, [](std::uint8_t b) { return b != 0 ? 1.0f : 0.0f; });
}

std::vector<float> convert_bytes_to_floats(std::span<const std::uint8_t> bytes) {
  return map_all<float>(bytes, [](std::uint8_t b) { return static_cast<float>(b); });
}

std::vector<std::uint8_t> convert_floats_to_mask_bytes(std::span<const float> values) {
  return map_all<std::uint8_t>(values, [](float v) -> std::uint8_t { return v > 0.0f ? 1 : 0; });
}

std::vector<std::uint8_t> invert_mask_bytes(std::span<const std::uint8_t> mask) {
  return map_all<std::uint8_t>(mask, [](std::uint8_t b) -> std::uint8_t { return b == 0 ? 255 : 0; });
}

std::vector<float> clamp_unit_floats(std::span<const float> values) {
  // NaN is tested first because clamp_unit alone would turn it into 0.
  return map_all<float>(values, [](float v) { return std::isnan(v) ? v : clamp_unit(v); });
}

// Widens by moving bit fields, except for exponent 0, which needs arithmetic. Example: 0xC100 has
// the sign set, exponent 16 and mantissa 256, giving -2 * 1.25 = -2.5.
float half_to_float(std::uint16_t word) {
  const std::uint32_t sign = std::uint32_t(word & 0x8000u) << 16;
  const std::uint32_t exponent = (word >> 10) & 0x1Fu;
  const std::uint32_t mantissa = word & 0x3FFu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24 is exact in a float.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    // Negating, rather than testing the magnitude, keeps negative zero: 0x8000 gives -0.0.
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31) {
    // Mantissa 0 is an infinity and must stay 0; the quiet bit is added only for a NaN.
    const std::uint32_t bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa ? 0x00400000u : 0u);
    return std::bit_cast<float>(bits);
  }
  // 112 is the difference of the exponent biases, 127 - 15, and 13 is the difference of the
  // mantissa widths, 23 - 10. So 0x3C00, with exponent 15, becomes exponent 127, which is 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

std::vector<float> collect_half_floats(std::span<const std::uint16_t> words) {
  return map_all<float>(words, half_to_float);
}

std::vector<float> collect_mask_weights(std::span<const float> soft, std::span<const float> selection,
                                        std::size_t start, std::size_t end) {
  return map_range(start, end, [&](std::size_t i) {
    // The negated comparison also sends a NaN selection to 0.
    if (!(selection[i] > 0.0f)) return 0.0f;
    const float d = soft[i] - 0.5f;
    // Stretches the upper half of the range over 0..1: 0.5 gives 0, 0.75 gives 0.5 and 1.0 gives
    // 1; anything below 0.5 is clamped to 0.
    return clamp_unit(d + d);
  });
}

std::vector<float> collect_refine_values(std::span<const float> ar, std::span<const float> ag,
                                         std::span<const float> ab, std::span<const float> r,
                                         std::span<const float> g, std::span<const float> b,
                                         std::span<const float> offset, std::size_t start, std::size_t end) {
  return map_range(start, end, [&](std::size_t i) {
    const float rg = ar[i] * r[i] + ag[i] * g[i];
    const float rgb = rg + ab[i] * b[i];
    return clamp_unit(rgb + offset[i]);
  });
}

std::vector<float> collect_masked_flags(std::span<const float> weights, std::span<const std::uint32_t> positions,
                                        std::span<const std::uint8_t> mask, std::size_t start, std::size_t end) {
  return map_range(start, end, [&](std::size_t i) {
    if (!(weights[i] > 0.000001f)) return 0.0f;
    // Must be tested before the mask is indexed, because kNoPosition is no valid index. Every
    // other position has to be below mask.size().
    if (positions[i] == kNoPosition) return 0.0f;
    return mask[positions[i]] != 0 ? 1.0f : 0.0f;
  });
}

std::vector<float> collect_weighted_differences(std::span<const float> a, std::span<const float> b,
                                                std::span<const float> weights, std::size_t start, std::size_t end) {
  // The result is not clamped: a weight above 1 gives a negative value. With w = 0.25, a = 0.75
  // and b = 0.25 it is 0.75 * 0.5 = 0.375.
  return map_range(start, end, [&](std::size_t i) { return (1.0f - weights[i]) * std::fabs(a[i] - b[i]); });
}

std::vector<float> collect_mask_differences(std::span<const float> a, std::span<const float> b,
                                            const std::function<bool(std::size_t)>& accept, std::size_t start,
                                            std::size_t end) {
  // Built by hand instead of with map_range, as rejected indices leave no entry: the length varies
  // and a result's position no longer tells its index.
  std::vector<float> out;
  out.reserve(4);
  for (std::size_t i = start; i < end; ++i)
    if (accept(i)) out.push_back(std::fabs(a[i] - b[i]));
  return out;
}

std::vector<std::uint8_t> collect_patch_pixels(std::span<const std::uint8_t> pixels, std::size_t pixel_size) {
  std::vector<std::uint8_t> out;
  // Integer division drops a trailing partial pixel: 14 bytes at pixel_size 4 give 3 pixels and 9
  // output bytes. pixel_size must be at least 3, since three bytes are copied from each pixel.
  const std::size_t count = pixels.size() / pixel_size;
  out.reserve(3 * count);
  for (std::size_t p = 0; p < count; ++p)
    out.insert(out.end(), pixels.begin() + p * pixel_size, pixels.begin() + p * pixel_size + 3);
  return out;
}

}  // namespace quorla

// Resampling weights, colour tables, plane extractions and mask conversions against the values the
// formulas give by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "image/pixels/kernels.h"
#include "image/pixels/planes.h"

namespace quorla {
namespace {

using Taps = std::vector<std::pair<std::uint64_t, float>>;

Taps taps_of(const TapList& list) {
  Taps out;
  for (const auto& t : list) out.emplace_back(t.index, t.weight);
  return out;
}

// The size assertion leaves only this helper, which is enough to keep the loop from reading past a
// shorter list. The caller carries on, and the label tells which of its cases failed.
void expect_taps(const TapList& got, const Taps& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].index, want[i].first) << what << " tap " << i;
    EXPECT_NEAR(got[i].weight, want[i].second, 1e-6) << what << " tap " << i;
  }
}

TEST(Kernels, ResizeWeights) {
  // The last two arguments are a half-open range of output positions, and element [0] belongs to
  // the first position of that range, not to output 0. At scale 1 each output takes its own sample
  // whole.
  for (std::uint64_t o = 0; o < 5; ++o) expect_taps(collect_resize_weights(1.0, 5, o, o + 1)[0], {{o, 1.0f}}, "same");
  expect_taps(collect_resize_weights(2.0, 8, 3, 4)[0], {{6, 0.5f}, {7, 0.5f}}, "half");
  // When shrinking, a tap weighs the share of the output's span that its sample covers. Output 0
  // spans 0..2.5: 1/2.5, 1/2.5 and 0.5/2.5. Output 3 spans 7.5..10, so sample 7 counts for half.
  auto shrink = collect_resize_weights(2.5, 10, 0, 4);
  expect_taps(shrink[0], {{0, 0.4f}, {1, 0.4f}, {2, 0.2f}}, "2.5 first");
  expect_taps(shrink[3], {{7, 0.2f}, {8, 0.4f}, {9, 0.4f}}, "2.5 last");
  // When growing, the weights are linear around x = (o + 0.5) * 0.5 - 0.5. Output 1 sits at 0.25,
  // hence 0.75 and 0.25. Outputs 0 and 7 sit at -0.25 and 3.25, beyond the outer samples, so one
  // tap takes the whole weight.
  auto grow = collect_resize_weights(0.5, 4, 0, 8);
  expect_taps(grow[0], {{0, 1.0f}}, "grow 0");
  expect_taps(grow[1], {{0, 0.75f}, {1, 0.25f}}, "grow 1");
  expect_taps(grow[7], {{3, 1.0f}}, "grow 7");
  EXPECT_TRUE(collect_resize_weights(2.0, 8, 4, 4).empty());
}

// The four-tap weights are the cubic convolution with a = -0.5, and each list sums to 1, also
// after taps merge at an edge. Above scale 1 the weights are coverage shares instead: output 3 at
// 2.5 would give 7, 8 and 9 the weights 0.2, 0.4 and 0.4, and the cap at 8 folds the last two into
// 0.8.
TEST(Kernels, BicubicWeights) {
  // x = (o + 0.5) * s - 0.5 with s = 1 is o: t = 0 leaves one tap of weight 1.
  expect_taps(collect_bicubic_weights(1.0, 10, 9, 4, 5)[0], {{4, 1.0f}}, "t 0");
  // s = 0.5, o = 5: x = 2.25, t = 0.25, four taps from index 1.
  expect_taps(collect_bicubic_weights(0.5, 10, 9, 5, 6)[0],
              {{1, -0.0703125f}, {2, 0.8671875f}, {3, 0.2265625f}, {4, -0.0234375f}}, "t 0.25");
  // o = 1: x = 0.25, g = 0: the taps for g - 1 and g merge at index 0 (w0 + w1).
  expect_taps(collect_bicubic_weights(0.5, 10, 9, 1, 2)[0], {{0, 0.796875f}, {1, 0.2265625f}, {2, -0.0234375f}},
              "left edge");
  // One input sample: everything merges into index 0.
  expect_taps(collect_bicubic_weights(0.5, 1, 0, 1, 2)[0], {{0, 1.0f}}, "n 1");
  // Shrinking caps the index at the last one and merges into the last tap.
  expect_taps(collect_bicubic_weights(2.5, 10, 8, 3, 4)[0], {{7, 0.2f}, {8, 0.8f}}, "shrink capped");
}

TEST(Kernels, ColourTablesAndPlanes) {
  auto srgb = build_srgb_to_linear_table(255.0, 0, 255);
  EXPECT_EQ(srgb[0], 0.0);
  EXPECT_EQ(srgb[255], 1.0);
  // Entries 10 and 11 lie on either side of the sRGB curve's switch at 0.04045: 10/255 is about
  // 0.0392 and takes the linear part, 11/255 is about 0.0431 and takes the power part.
  EXPECT_DOUBLE_EQ(srgb[10], 10.0 / 255.0 / 12.92);
  EXPECT_DOUBLE_EQ(srgb[11], std::pow((11.0 / 255.0 + 0.055) / 1.055, 2.4));
  // The kernel is not normalised: the centre stays 1 and the weights do not sum to 1.
  auto g = build_gaussian_kernel(1.0, -1, 1);
  EXPECT_EQ(g, (std::vector<double>{std::exp(-0.5), 1.0, std::exp(-0.5)}));

  PixelImage ga = new_pixel_image(2, 1, 2, true);
  // Grey and alpha alternate, two bytes each with the low byte first, so 0x34, 0x12 is the first
  // alpha, 0x1234.
  ga.pixels = {0, 0, 0x34, 0x12, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(collect_alpha_samples(ga, 0, 2, 65535.0f), (std::vector<float>{0x1234 / 65535.0f, 1.0f}));
  const float fl[] = {255, 51, 0, 0, 0, 0};
  // The first number picks the channel of interleaved RGB and the other two the pixel range:
  // channel 1 of pixel 0 is 51, and 51 / 255 is 0.2.
  EXPECT_EQ(collect_channel_floats(fl, 1, 0, 1), (std::vector<float>{0.2f}));
  const std::uint8_t by[] = {255, 51, 0};
  EXPECT_EQ(collect_rgb_floats(by, 0, 0, 1), (std::vector<float>{1.0f}));
  const float r[] = {0.3f}, gr[] = {0.7f}, b[] = {0.1f};
  // Green, then red, then blue: float addition depends on order, and the exact comparisons below
  // hold only if both luma functions add in this one.
  const float luma = (0.7f * 0.587f + 0.3f * 0.299f) + 0.1f * 0.114f;
  EXPECT_EQ(collect_blend_values(r, gr, b, 0, 1), (std::vector<float>{luma}));
  EXPECT_EQ(collect_luma_row([&](std::size_t, int c) { return c == 0 ? r[0] : c == 1 ? gr[0] : b[0]; }, 0, 1),
            (std::vector<float>{luma}));
  const double sums[] = {10, 20, 30, 40, 50, 60};
  const double weights[] = {10, 5};
  // Each weight divides a group of three sums: 10, 20, 30 by 10, then 40, 50, 60 by 5.
  EXPECT_EQ(divide_by_group_weights(sums, 0, weights, 3), (std::vector<float>{1, 2, 3, 8, 10, 12}));
  EXPECT_TRUE(collect_alpha_samples(ga, 1, 1, 1.0f).empty());
  // A start past the end counts as empty. Subtracting the unsigned bounds unchecked would wrap to
  // a huge count.
  EXPECT_TRUE(collect_luma_row([](std::size_t, int) { return 0.0f; }, 3, 2).empty());
}

TEST(Planes, MaskConversions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // The rule is "greater than zero": NaN fails that comparison and gives 0, while the smallest
  // denormal passes. A test for "not zero" would select the NaN.
  const float values[] = {0.0f, -0.0f, nan, tiny, 2.0f};
  EXPECT_EQ(convert_floats_to_mask_bytes(values), (std::vector<std::uint8_t>{0, 0, 0, 1, 1}));
  const std::uint8_t mask[] = {0, 1, 255};
  // Any non-zero byte counts as selected, so 1 inverts to 0 and not to 254.
  EXPECT_EQ(invert_mask_bytes(mask), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(convert_mask_bytes_to_floats(mask), (std::vector<float>{0, 1, 1}));
  EXPECT_EQ(convert_mask_list_to_floats(std::vector<std::uint8_t>{7, 0}), (std::vector<float>{1, 0}));
  EXPECT_EQ(convert_bytes_to_floats(mask), (std::vector<float>{0, 1, 255}));
  const float clampme[] = {0.5f, -0.25f, 7.0f};
  EXPECT_EQ(clamp_unit_floats(clampme), (std::vector<float>{0.5f, 0.0f, 1.0f}));
  // NaN goes through the clamp unchanged, so later steps can still meet it.
  EXPECT_TRUE(std::isnan(clamp_unit_floats(std::vector<float>{nan})[0]));

  const float soft[] = {0.5f, 0.75f, 1.0f, 1.3f, 0.9f, 0.9f};
  const float sel[] = {1, 1, 1, 1, 0, -1};
  // A soft value v weighs (v - 0.5) * 2, held to 0..1: 0.75 gives 0.5 and 1.3 gives 1. Where the
  // selection is 0 or negative the weight is 0, whatever the soft value.
  EXPECT_EQ(collect_mask_weights(soft, sel, 0, 6), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f}));
  const float w[] = {1.0f, 1.0f, 0.000001f, 1.0f};
  const std::uint32_t pos[] = {kNoPosition, 0, 0, 1};
  const std::uint8_t km[] = {1, 0};
  // Only the second entry meets all conditions. The first has no position, the third's weight is
  // too small to count, and the fourth points to a mask byte of 0.
  EXPECT_EQ(collect_masked_flags(w, pos, km, 0, 4), (std::vector<float>{0, 1, 0, 0}));
  const float a[] = {0.25f, 0.75f}, bb[] = {0.75f, 0.25f}, ww[] = {1.0f, 0.0f};
  // Both differences are 0.5 in size. Weight 1 cancels the first and weight 0 keeps the second
  // whole.
  EXPECT_EQ(collect_weighted_differences(a, bb, ww, 0, 2), (std::vector<float>{0.0f, 0.5f}));
  // The result is packed: two pixels go in and one value comes out, so its index no longer matches
  // the pixel's.
  EXPECT_EQ(collect_mask_differences(a, bb, [](std::size_t i) { return i == 1; }, 0, 2), (std::vector<float>{0.5f}));
  const float one[] = {0.5f}, two[] = {0.25f}, off[] = {0.125f};
  EXPECT_EQ(collect_refine_values(one, one, one, two, two, two, off, 0, 1), (std::vector<float>{0.5f}));
  std::vector<std::uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Four-byte pixels lose their fourth byte, and the incomplete pixel at the end (8, 9) is
  // dropped.
  EXPECT_EQ(collect_patch_pixels(ten, 4), (std::vector<std::uint8_t>{0, 1, 2, 4, 5, 6}));
  EXPECT_TRUE(collect_patch_pixels({}, 4).empty());
}

// The exact conversion, bit for bit, against a reference built from the value's definition.
TEST(Planes, HalfFloatsAreExactOnEveryWord) {
  for (std::uint32_t word = 0; word < 65536; ++word) {
    const std::uint32_t e = (word >> 10) & 31, m = word & 1023;
    const bool neg = word & 0x8000;
    const float got = half_to_float(static_cast<std::uint16_t>(word));
    if (e == 31 && m != 0) {
      const auto bits = std::bit_cast<std::uint32_t>(got);
      // NaN never equals itself, so the bits are compared. The sign stays, the payload moves up 13
      // places and the quiet bit is always set.
      ASSERT_EQ(bits, (neg ? 0x80000000u : 0u) | 0x7FC00000u | (m << 13)) << word;
      continue;
    }
    // Exponent 31 is infinity, exponent 0 means m * 2^-24 with no hidden one, and the rest are (1
    // + m/1024) * 2^(e - 15). For 0x7BFF, e is 30 and m is 1023, which gives 65504.
    double magnitude = e == 31 ? INFINITY : e == 0 ? std::ldexp(double(m), -24) : std::ldexp(1.0 + m / 1024.0, int(e) - 15);
    const float want = static_cast<float>(neg ? -magnitude : magnitude);
    // Comparing bits also tells -0 from +0, which a float comparison would treat as equal.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << word;
  }
  const std::uint16_t words[] = {0x3C00, 0xC000, 0x7BFF, 0x0001, 0x7C00};
  EXPECT_EQ(collect_half_floats(words), (std::vector<float>{1.0f, -2.0f, 65504.0f, std::ldexp(1.0f, -24), INFINITY}));
}

}  // namespace
}  // namespace quorla

// The pipeline's own decisions, without a model: the RGB working copy, the crop around the subject,
// the blur-fusion radii, and the colour estimate against its passes written plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "image/cutout/model.h"
#include "image/cutout/float_planes.h"
#include "image/cutout/pipeline.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

TEST(CutoutPipeline, WorkingCopyIsRgbBytes) {
  PixelImage grey16 = new_pixel_image(3, 1, 1, true);
  for (auto [i, v] : {std::pair{0, 65535u}, std::pair{1, 32896u}, std::pair{2, 25700u}}) write_sample(grey16, i, v);
  EXPECT_EQ(cutout_rgb_copy(grey16), (std::vector<std::uint8_t>{255, 255, 255, 128, 128, 128, 100, 100, 100}));
  PixelImage rgba = new_pixel_image(1, 1, 4, false);
  rgba.pixels = {10, 20, 30, 0};
  EXPECT_EQ(cutout_rgb_copy(rgba), (std::vector<std::uint8_t>{10, 20, 30}));
  PixelImage grey_alpha = new_pixel_image(1, 1, 2, false);
  grey_alpha.pixels = {77, 255};
  EXPECT_EQ(cutout_rgb_copy(grey_alpha), (std::vector<std::uint8_t>{77, 77, 77}));
}

TEST(CutoutPipeline, CropAroundTheSubject) {
  // A 100 x 100 photo and a mask of side 100, so mask pixels are photo pixels; the subject spans
  // columns [c0, c1) and rows [r0, r1), and the margin is 0.08 of its longer side.
  auto crop_of = [](std::uint64_t c0, std::uint64_t c1, std::uint64_t r0, std::uint64_t r1) {
    std::vector<float> mask(100 * 100, 0.2f);
    for (std::uint64_t y = r0; y < r1; ++y)
      for (std::uint64_t x = c0; x < c1; ++x) mask[y * 100 + x] = 0.9f;
    return decide_cutout_crop(mask, 100, 100, 100);
  };
  EXPECT_EQ(decide_cutout_crop(std::vector<float>(100 * 100, 0.5f), 100, 100, 100), std::nullopt);
  EXPECT_EQ(crop_of(20, 70, 30, 53), std::nullopt);                       // 31 rows with the margin
  EXPECT_EQ(crop_of(20, 70, 30, 54), (CutoutCrop{16, 26, 74, 58}));       // 32 rows
  EXPECT_EQ(crop_of(10, 80, 12, 74), std::nullopt);                       // 60.7 % of the photo
  EXPECT_EQ(crop_of(10, 80, 12, 73), (CutoutCrop{4, 6, 86, 79}));         // 59.9 %
  EXPECT_EQ(crop_of(0, 40, 0, 40), (CutoutCrop{0, 0, 44, 44}));           // clipped at the edges
  // The mask's side is not the photo's: bounds are carried over as fractions.
  std::vector<float> small(10 * 10, 0.0f);
  small[5 * 10 + 5] = 1.0f;
  EXPECT_EQ(decide_cutout_crop(small, 10, 1000, 500), (CutoutCrop{492, 242, 608, 308}));
}

TEST(CutoutPipeline, BlurFusionRadii) {
  struct Case {
    std::uint64_t w, h, wide, narrow;
  };
  for (Case c : {Case{1000, 800, 45, 3}, Case{100, 100, 8, 2}, Case{8000, 6000, 240, 16}}) {
    const auto r = blur_fusion_radii(c.w, c.h);
    EXPECT_EQ(r.wide, c.wide) << c.w;
    EXPECT_EQ(r.narrow, c.narrow) << c.w;
  }
}

TEST(CutoutPipeline, ModelOutputNormalisation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> stretched{2, nan, 4, 3};
  normalise_cutout_output(stretched, true);
  EXPECT_EQ(stretched[0], 0.0f);
  EXPECT_EQ(stretched[2], 1.0f);
  EXPECT_EQ(stretched[3], 0.5f);
  std::vector<float> flat{0.7f, 0.7f, 0.7000005f};  // a range of 0.000001 or less
  normalise_cutout_output(flat, true);
  EXPECT_EQ(flat, (std::vector<float>{0, 0, 0}));
  std::vector<float> logistic{0.0f, 2.0f};
  normalise_cutout_output(logistic, false);
  EXPECT_EQ(logistic[0], 0.5f);
  EXPECT_NEAR(logistic[1], 1.0 / (1.0 + std::exp(-2.0)), 1e-7);
  // The table's search order and sides.
  std::vector<std::string> files;
  for (const CutoutModel& m : cutout_models()) files.push_back(m.file + std::string(":") + std::to_string(m.side));
  EXPECT_EQ(files, (std::vector<std::string>{"BEN2_Base.onnx:1024", "isnet-general-use.onnx:1024",
                                             "BiRefNet-general-bb_swin_v1_tiny-epoch_232.onnx:1024", "u2net.onnx:320",
                                             "u2netp.onnx:320"}));
}

// The colour estimate with every product and box mean a whole plane of its own, one step after the
// other: the fused passes must give the same bytes.
std::vector<std::uint8_t> plain_colours(const std::vector<std::uint8_t>& rgb, const std::vector<float>& alpha,
                                        std::size_t w, std::size_t h) {
  const std::size_t n = w * h;
  const BlurFusionRadii radii = blur_fusion_radii(w, h);
  const auto A1 = filter_float_plane(alpha, w, h, radii.wide), A2 = filter_float_plane(alpha, w, h, radii.narrow);
  std::vector<std::uint8_t> out(n * 4, 0);
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<float> I(n), Fa(n), Bb(n);
    for (std::size_t p = 0; p < n; ++p) I[p] = static_cast<float>(rgb[3 * p + c]) / 255.0f;
    std::vector<float> F = I, B = I;
    for (auto [r, A] : {std::pair{radii.wide, &A1}, std::pair{radii.narrow, &A2}}) {
      for (std::size_t p = 0; p < n; ++p) Fa[p] = F[p] * alpha[p], Bb[p] = (1.0f - alpha[p]) * B[p];
      const auto P = filter_float_plane(Fa, w, h, r), Q = filter_float_plane(Bb, w, h, r);
      for (std::size_t p = 0; p < n; ++p) {
        const float a = alpha[p], i = I[p], t = std::min(a + a, 1.0f) * 0.7647059f + 0.23529412f;
        const float Fh = P[p] / ((*A)[p] + 0.00001f), Bh = Q[p] / ((1.0f - (*A)[p]) + 0.00001f);
        const float f = std::clamp((i - Fh * a - (1.0f - a) * Bh) * a + Fh, 0.0f, 1.0f);
        F[p] = std::min(std::max(f, i - t), i + t);
        B[p] = Bh;
      }
    }
    for (std::size_t p = 0; p < n; ++p)
      out[4 * p + c] = static_cast<std::uint8_t>(std::clamp(std::round(F[p] * 255.0f), 0.0f, 255.0f));
  }
  return out;
}

TEST(CutoutPipeline, ColourEstimateEqualsItsPlainPasses) {
  // Radii 8 and 2 with bands of columns that do not divide the width; then radii 13 and 2 over a
  // picture tall enough for several bands of rows.
  struct Size {
    std::size_t w, h;
  };
  for (const Size size : {Size{83, 61}, Size{53, 290}}) {
    const std::size_t w = size.w, h = size.h;
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (auto& v : rgb) v = static_cast<std::uint8_t>(byte(gen));
    std::vector<float> alpha(w * h);
    for (std::size_t y = 0; y < h; ++y)  // a soft-edged disc with noise in its rim
      for (std::size_t x = 0; x < w; ++x) {
        const float d = std::hypot(float(x) - 40.0f, float(y) - 30.0f);
        alpha[y * w + x] = std::clamp((24.0f - d) / 6.0f + (unit(gen) - 0.5f) * 0.4f, 0.0f, 1.0f);
      }
    const auto want = plain_colours(rgb, alpha, w, h);
    for (std::size_t workers : {1, 5}) {
      processor_count_seam().set([workers] { return workers; });
      std::vector<std::uint8_t> got(w * h * 4, 0);
      std::vector<float> reported;
      const ProgressSink sink{[&](float f) { reported.push_back(f); }, make_cancel_flag()};
      ASSERT_TRUE(estimate_cutout_colours(rgb, alpha, w, h, got, sink));
      processor_count_seam().reset();
      EXPECT_EQ(got, want) << w << "x" << h << ", " << workers << " workers";
      EXPECT_EQ(reported, (std::vector<float>{0.78f, 0.86f, 0.94f}));
    }
  }
  const std::size_t w = 83, h = 61;
  std::vector<std::uint8_t> rgb(w * h * 3, 100);
  std::vector<float> alpha(w * h, 0.5f);
  // A cancel before the first colour writes nothing.
  const ProgressSink cancelled{nullptr, make_cancel_flag()};
  cancelled.cancel_flag->store(true);
  std::vector<std::uint8_t> untouched(w * h * 4, 0);
  EXPECT_FALSE(estimate_cutout_colours(rgb, alpha, w, h, untouched, cancelled));
  EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0), std::ptrdiff_t(w * h * 4));
}

}  // namespace
}  // namespace quorla

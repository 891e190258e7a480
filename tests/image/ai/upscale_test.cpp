// The Upscale tool's parts: the factor, the plan within its limits, the tiles, the tap lists, the
// alpha rows, and the tiled pass over the tiny x4 enlarger (crop, averaging, clipping, grey, progress
// and cancel).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/ai/upscale.h"
#include "image/onnx/test_models.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using nlohmann::json;
using namespace quorla::testing;

TEST(Upscale, FactorFromSettings) {
  EXPECT_EQ(*upscale_factor(nullptr), 2u);
  EXPECT_EQ(*upscale_factor(json::object()), 2u);
  EXPECT_EQ(*upscale_factor(json{{"scale", nullptr}}), 2u);
  EXPECT_EQ(*upscale_factor(json{{"scale", 4}}), 4u);
  // The parser stores 2 as an unsigned integer, while the literal 4 above is stored as a signed
  // one. Both kinds have to be accepted.
  EXPECT_EQ(*upscale_factor(json::parse(R"({"scale":2})")), 2u);
  // The type counts as well as the value: 4.0 and "4" are refused although they mean four, and
  // only an absent or null scale falls back to 2.
  for (const char* bad : {R"(3)", R"("4")", R"(4.0)", R"(-2)", R"(true)", R"([4])", R"({})"}) {
    auto f = upscale_factor(json{{"scale", json::parse(bad)}});
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error(), kUpscaleSizeUnreadable);
  }
}

TEST(Upscale, PlanWithinTheLimits) {
  // The plan lists the grid given to the model, the output size, the box whose model pixels are
  // averaged into one, and the extent of the source that the grid covers.
  struct Case {
    UpscaleSource source;
    std::uint32_t factor;
    const char* label;
    bool on_card;
    UpscalePlan plan;
  };
  // Twice is reached in two ways. 2000 x 2000 goes in whole and the fourfold result is averaged by
  // a box of 2, while 3000 x 2000 is first halved to 1500 x 1000 and then enlarged four times. Odd
  // sides round up: 3001 gives a grid of 1501 covering 3002, and the 6004 model pixels are clipped
  // to 6002. For 5000 x 4000 at 4x the grid shrinks to 3952 x 3162, so the output is smaller than
  // asked for.
  const Case cases[] = {
      {{1000, 800, 3, false}, 4, "PNG", false, {1000, 800, 4000, 3200, 1, 1000, 800}},
      {{2000, 2000, 3, false}, 2, "PNG", false, {2000, 2000, 4000, 4000, 2, 2000, 2000}},
      {{3000, 2000, 3, false}, 2, "JPG", false, {1500, 1000, 6000, 4000, 1, 3000, 2000}},
      {{3001, 2001, 3, false}, 2, "JPG", false, {1501, 1001, 6002, 4002, 1, 3002, 2002}},
      {{5000, 4000, 3, false}, 4, "JPG", false, {3952, 3162, 15808, 12648, 1, 5000, 4000}},
      {{14000, 1000, 3, false}, 2, "PNG", false, {7000, 500, 28000, 2000, 1, 14000, 1000}},
      // On the card the direct plans reach further.
      {{3000, 2000, 3, false}, 2, "JPG", true, {3000, 2000, 6000, 4000, 2, 3000, 2000}},
  };
  for (const auto& c : cases) {
    auto plan = plan_upscale(c.source, c.factor, c.label, c.on_card);
    ASSERT_TRUE(plan) << c.source.width << "x" << c.source.height << ": " << plan.error();
    EXPECT_EQ(*plan, c.plan) << c.source.width << "x" << c.source.height << " " << plan->grid_width << "x"
                             << plan->grid_height << " -> " << plan->output_width << "x" << plan->output_height;
  }
}

TEST(Upscale, PlanRefusals) {
  // The same picture and factor are planned as PNG in the test above. As WEBP the 28000 pixel side
  // is over the format's 16383.
  auto longer = plan_upscale({14000, 1000, 3, false}, 2, "WEBP", false);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(),
            "This picture is too long to upscale. Upscaled pictures can be at most 16383 pixels on a side.\n14000x1000");
  // Gives a plain word for an accepted plan, so a missing refusal shows up as a readable mismatch.
  const auto too_big = [](std::uint64_t w, std::uint64_t h, std::uint64_t bands, bool deep) {
    auto plan = plan_upscale({w, h, bands, deep}, 4, "PNG", false);
    return plan ? std::string("planned") : plan.error();
  };
  const std::string head = "This photo is too big to upscale. Quorla can upscale photos up to about ";
  // The first three limits are one amount of sample data: 128 x 3 bands, 96 x 4 bands and 64 x 3
  // bands x 2 bytes all make 384. Grey would reach 384 megapixels by that sum, yet 129 is
  // expected, so another limit stops it first.
  EXPECT_EQ(too_big(12000, 12000, 3, false), head + "128 megapixels.\n12000x12000");
  EXPECT_EQ(too_big(12000, 12000, 4, false), head + "96 megapixels.\n12000x12000");
  EXPECT_EQ(too_big(12000, 12000, 3, true), head + "64 megapixels.\n12000x12000");
  EXPECT_EQ(too_big(20000, 15000, 1, false), head + "129 megapixels.\n20000x15000");
}

TEST(Upscale, TilesWithMargins) {
  // Each tile lists the part it writes and then the part it reads, both as x, y, width, height.
  // The read part adds 32 pixels on every side and is clipped to the picture. The second tile
  // writes columns 512 to 999 and reads from 480, which makes 520 columns. Tiles run row by row.
  const std::vector<UpscaleTile> four = {{0, 0, 512, 512, 0, 0, 544, 544},
                                         {512, 0, 488, 512, 480, 0, 520, 544},
                                         {0, 512, 512, 288, 0, 480, 544, 320},
                                         {512, 512, 488, 288, 480, 480, 520, 320}};
  EXPECT_EQ(upscale_tiles(1000, 800), four);
  const std::vector<UpscaleTile> thin = {{0, 0, 512, 1, 0, 0, 513, 1}, {512, 0, 1, 1, 480, 0, 33, 1}};
  EXPECT_EQ(upscale_tiles(513, 1), thin);
  EXPECT_EQ(upscale_tiles(300, 200), (std::vector<UpscaleTile>{{0, 0, 300, 200, 0, 0, 300, 200}}));
}

TEST(Upscale, CatmullRomAndAreaTapLists) {
  // The arguments are the source step per output pixel, the last source index and the number of
  // outputs. At step 1 each output falls exactly on a pixel, and the taps of weight zero must be
  // left out of the list.
  const auto same = upscale_taps(1.0, 9, 10);
  for (std::uint64_t r = 0; r < 10; ++r) EXPECT_EQ(same[r], (TapList{{r, 1.0f}}));
  // Shrinking 5 to 3: the two halves of the last output clamp to index 4 and merge.
  EXPECT_EQ(upscale_taps(2.0, 4, 3), (WeightTable{{{0, 0.5f}, {1, 0.5f}}, {{2, 0.5f}, {3, 0.5f}}, {{4, 1.0f}}}));
  // Enlarging by 2: output 0 has t = 0.75 and its first three taps clamp to 0.
  const double t = 0.75;
  const double w0 = ((1 - 0.5 * t) * t - 0.5) * t, w1 = (1.5 * t - 2.5) * t * t + 1, w2 = ((2 - 1.5 * t) * t + 0.5) * t,
               w3 = (0.5 * t - 0.5) * t * t;
  const auto up = upscale_taps(0.5, 9, 20);
  // Output 0 sits at 0.5 x 0.5 - 0.5 = -0.25, so its taps are -2, -1, 0 and 1. The merged weight
  // is about 1.0703 and the last about -0.0703, which add up to 1.
  ASSERT_EQ(up[0].size(), 2u);
  EXPECT_EQ(up[0][0].index, 0u);
  EXPECT_FLOAT_EQ(up[0][0].weight, static_cast<float>(w0) + static_cast<float>(w1) + static_cast<float>(w2));
  EXPECT_EQ(up[0][1], (ResampleTap{1, static_cast<float>(w3)}));
  // One source pixel: every tap merges into (0, 1).
  for (const auto& list : upscale_taps(0.25, 0, 4)) EXPECT_EQ(list, (TapList{{0, 1.0f}}));
}

TEST(Upscale, AlphaRowsRoundAndClamp) {
  // One source row of alpha values, copied one to one into the last band.
  const std::vector<float> alpha = {0.5f, 1.5f, -0.25f, 1.0f};
  const auto columns = upscale_taps(1.0, 3, 4), rows = upscale_taps(1.0, 0, 1);
  std::vector<std::uint8_t> rgba(16, 7);
  resample_alpha_rows(alpha, 4, columns, rows, rgba, 0, 1, AlphaTarget{255, 4, 1, 16});
  // 0.5 x 255 = 127.5 rounds up to 128, while 1.5 and -0.25 are clamped to 255 and 0. The 7s show
  // that the colour bands are left alone.
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{7, 7, 7, 128, 7, 7, 7, 255, 7, 7, 7, 0, 7, 7, 7, 255}));
  std::vector<std::uint8_t> deep(16, 7);  // grey + alpha, 16-bit
  // The target gives the top value, the bands, the bytes per sample and the bytes per row: 4
  // pixels x 2 bands x 2 bytes = 16. Half of 65535 rounds to 32768, stored low byte first as 0x00,
  // 0x80.
  resample_alpha_rows(alpha, 4, columns, rows, deep, 0, 1, AlphaTarget{65535, 2, 2, 16});
  EXPECT_EQ(deep, (std::vector<std::uint8_t>{7, 7, 0x00, 0x80, 7, 7, 0xff, 0xff, 7, 7, 0, 0, 7, 7, 0xff, 0xff}));
}

// Loads the tiny x4 model through the tool's own slot and holds it locked for the whole test. The
// vendor folder must be set before the slot is asked. If loading fails, the fatal check in SetUp
// keeps the test body from running, so model() can rely on held_ being filled.
class UpscaleTiles : public ::testing::Test {
 protected:
  void SetUp() override {
    make_ai_vendor(home_.root() / "vendor", {{"upscale/realesr-general-x4v3.onnx", "x4.onnx"}});
    home_.set("QUORLA_VENDOR", home_.root() / "vendor");
    auto loaded = upscale_model_slot().acquire(load_upscale_model);
    ASSERT_TRUE(loaded) << loaded.error();
    held_.emplace(std::move(*loaded));
  }
  LoadedUpscaleModel& model() { return **held_; }

  std::optional<LockedModel<LoadedUpscaleModel>> held_;
  TestHome home_;
};

// Neighbouring samples differ by 37 modulo 251, and the pattern repeats only after 251 samples, so
// a pixel shifted by a few places or a swapped band does not go unnoticed.
PixelImage numbered(std::uint64_t w, std::uint64_t h, std::uint64_t bands) {
  PixelImage image = new_pixel_image(w, h, bands, false);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37 % 251);
  return image;
}

TEST_F(UpscaleTiles, DirectGridIsNearestFourTimesWithProgress) {
  const PixelImage source = numbered(1000, 800, 1);
  PixelImage output = new_pixel_image(4000, 3200, 1, false);
  std::vector<float> progress;
  ProgressSink sink{[&](float f) { progress.push_back(f); }, make_cancel_flag()};
  ASSERT_TRUE(run_upscale_tiles(source, {1000, 800, 4000, 3200, 1, 1000, 800}, output, model(), sink));
  // Mismatches are counted and checked once, because a check for each of the 12.8 million pixels
  // would be slow and could flood the log.
  std::size_t wrong = 0;
  for (std::uint64_t y = 0; y < 3200; ++y)
    for (std::uint64_t x = 0; x < 4000; ++x)
      wrong += output.pixels[y * 4000 + x] != source.pixels[(y / 4) * 1000 + x / 4];
  EXPECT_EQ(wrong, 0u);
  ASSERT_EQ(progress.size(), 4u);
  // Four tiles share the span from 0.62 to 0.92, 0.075 each, with one report after every tile.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(progress[k], 0.62 + 0.075 * double(k + 1), 1e-6);
}

TEST_F(UpscaleTiles, AveragedHalvedAndClipped) {
  // box 2: the model's nearest 4x output averaged over 2 x 2 blocks is nearest 2x.
  const PixelImage rgb = numbered(5, 3, 3);
  PixelImage twice = new_pixel_image(10, 6, 3, false);
  // The model turns 5 x 3 into 20 x 12, and the box of 2 brings that down to 10 x 6.
  ASSERT_TRUE(run_upscale_tiles(rgb, {5, 3, 10, 6, 2, 5, 3}, twice, model(), null_progress_sink()));
  for (std::uint64_t y = 0; y < 6; ++y)
    for (std::uint64_t x = 0; x < 10; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(twice.pixels[(y * 10 + x) * 3 + c], rgb.pixels[((y / 2) * 5 + x / 2) * 3 + c]) << x << "," << y;
  // Halved grid of an odd 5 x 3 source: grid 3 x 2 of 2 x 2 means (the odd last column and row
  // count twice), enlarged 4 times and clipped to 10 x 6; alpha is left to its own pass.
  const PixelImage rgba = numbered(5, 3, 4);
  PixelImage halved = new_pixel_image(10, 6, 4, false);
  ASSERT_TRUE(run_upscale_tiles(rgba, {3, 2, 10, 6, 1, 6, 4}, halved, model(), null_progress_sink()));
  // Reads past the edge repeat the last pixel: column 5 becomes 4 and row 3 becomes 2, the same
  // padding the 6 x 4 extent of the plan asks for.
  const auto source_at = [&](std::uint64_t x, std::uint64_t y, int c) {
    return double(rgba.pixels[(std::min<std::uint64_t>(y, 2) * 5 + std::min<std::uint64_t>(x, 4)) * 4 + c]);
  };
  for (std::uint64_t y = 0; y < 6; ++y)
    for (std::uint64_t x = 0; x < 10; ++x) {
      // Four output pixels share one grid cell. For x = 9 the cell is 2, the mean of source
      // columns 4 and 5, and column 5 reads column 4 again.
      const std::uint64_t gx = x / 4, gy = y / 4;
      for (int c = 0; c < 3; ++c) {
        const double mean = (source_at(2 * gx, 2 * gy, c) + source_at(2 * gx + 1, 2 * gy, c) +
                             source_at(2 * gx, 2 * gy + 1, c) + source_at(2 * gx + 1, 2 * gy + 1, c)) / 4;
        // Rounding the mean to a whole number may move it by up to 0.5; the extra 0.01 absorbs
        // float error.
        ASSERT_NEAR(halved.pixels[(y * 10 + x) * 4 + c], mean, 0.51) << x << "," << y << " band " << c;
      }
      ASSERT_EQ(halved.pixels[(y * 10 + x) * 4 + 3], 0) << x << "," << y;
    }
}

TEST_F(UpscaleTiles, CancelBetweenTiles) {
  const PixelImage source = numbered(600, 10, 3);
  PixelImage output = new_pixel_image(2400, 40, 3, false);
  std::vector<float> progress;
  ProgressSink sink{nullptr, make_cancel_flag()};
  // Set after the sink is built, because the callback needs the sink's own cancel flag.
  sink.progress = [&](float f) {
    progress.push_back(f);
    sink.cancel_flag->store(true);
  };
  auto run = run_upscale_tiles(source, {600, 10, 2400, 40, 1, 600, 10}, output, model(), sink);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "Cancelled.");
  // 600 columns make two tiles. The first report, 0.62 + 0.3 / 2 = 0.77, raises the flag, so the
  // second tile must not report at all. The value is written as a float sum because the vectors
  // are compared exactly.
  EXPECT_EQ(progress, std::vector<float>{0.62f + 0.3f * 1.0f / 2.0f});
}

}  // namespace
}  // namespace quorla

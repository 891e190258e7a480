// Object removal and the step run with the tiny eraser stand-ins (MI-GAN: 200 where the mask says
// fill; LaMa: (image + 0.5 x mask) x 255): the fill lands where painted and nowhere else, the crop
// rule, the noise estimate, and the step run's refusals and Restore's original.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "image/ai/erase_inpaint.h"
#include "image/ai/erase_run.h"
#include "image/ai/erase_strokes.h"
#include "image/image_test_util.h"
#include "image/onnx/test_models.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Runs object removal and the step run on small flat pictures, where the pixel expected after a
// fill can be worked out by hand. A dab gives strokes, object_stroke_mask turns them into a mask,
// and erase_masked_objects changes the picture in place and also returns the patches.
// run_erase_step only returns patches, which the test applies to a copy. The EraseModels tests
// call use_vendor first, because the models are looked up in the folder it sets. The crop, noise
// and grain rules are checked without a model.
PixelImage flat_picture(std::uint64_t w, std::uint64_t h, std::uint64_t bands, std::uint8_t value) {
  PixelImage p = new_pixel_image(w, h, bands, false);
  std::fill(p.pixels.begin(), p.pixels.end(), value);
  if (bands == 4)
    for (std::uint64_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  return p;
}

EraseStep dab(EraseKind kind, double x, double y, double r) {
  EraseStep step;
  step.kind = kind;
  step.strokes.push_back({r, {{x, y}}});
  return step;
}

TEST(EraseInpaint, CropBoxesNoiseAndGrain) {
  struct Case {
    TileRect tile;
    std::uint64_t w, h;
    TileRect crop;
  };
  // The crop is a square around the tile's centre, moved inside the picture where it would pass an
  // edge. For the fourth tile the centre is 3985 and half the side 143, so the right edge would be
  // 4128; moved back to 4000, the left becomes 3714. For the last tile 600 + 2 x 300 = 1200, and
  // both negative starts move to 0.
  const Case cases[] = {
      {{10, 10, 20, 20}, 250, 200, {0, 0, 250, 200}},             // small picture: the whole of it
      {{2000, 1500, 2030, 1530}, 4000, 3000, {1872, 1372, 2158, 1658}},  // 30 + 2 x 128 = 286, centred
      {{0, 0, 30, 30}, 4000, 3000, {0, 0, 286, 286}},             // pushed inside at the corner
      {{3970, 2970, 4000, 3000}, 4000, 3000, {3714, 2714, 4000, 3000}},
      {{100, 100, 700, 200}, 4000, 3000, {0, 0, 1200, 1200}},     // pad = 300
  };
  for (const auto& c : cases) {
    const TileRect crop = inpaint_crop_box(c.tile, c.w, c.h);
    EXPECT_EQ(crop, c.crop) << c.tile.left << "," << c.tile.top << " -> " << crop.left << "," << crop.top << ","
                            << crop.right << "," << crop.bottom;
  }

  // A checkerboard of 100 +- 9: inside, |v - 3 x 3 mean| = 8, so the level is 1.4826 x 8.
  const std::uint64_t side = 20;
  std::vector<float> plane(side * side);
  std::vector<std::uint8_t> inner(side * side, 0), few(side * side, 0);
  for (std::uint64_t y = 0; y < side; ++y)
    for (std::uint64_t x = 0; x < side; ++x) {
      // Around a 109 the 3 x 3 block holds five 109s, itself and its diagonals, and four 91s: 909
      // / 9 = 101, a difference of 8. Around a 91 the mean is 99, again 8 away.
      plane[y * side + x] = (x + y) % 2 ? 109.0f : 91.0f;
      // Leaves out the outer ring, where a 3 x 3 block would reach past the plane. The 18 x 18 =
      // 324 samples left are enough for an estimate.
      inner[y * side + x] = x > 0 && y > 0 && x + 1 < side && y + 1 < side;
    }
  EXPECT_NEAR(estimate_noise_level(plane, side, side, inner), 1.4826f * 8.0f, 1e-3);
  for (std::size_t i = 0; i < 63; ++i) few[i + side] = 1;
  EXPECT_EQ(estimate_noise_level(plane, side, side, few), 0.0f);  // 63 samples are too few

  // The grain depends on the place and the salt only, within [-1, 1).
  EXPECT_EQ(grain_unit(17, 4, 0x677261696e), grain_unit(17, 4, 0x677261696e));
  EXPECT_NE(grain_unit(17, 4, 0x677261696e), grain_unit(17, 4, 0x6e69617267));
  for (std::uint64_t x = 0; x < 200; ++x) {
    const float u = grain_unit(x, x * 7, 0x677261696e);
    EXPECT_TRUE(u >= -1.0f && u < 1.0f) << u;
  }
}

class EraseModels : public ::testing::Test {
 protected:
  // With false, no model is passed to make_ai_vendor, but QUORLA_VENDOR still points at the test's
  // own folder, so an installed model cannot stand in for the missing one.
  void use_vendor(bool with_models) {
    const fs::path vendor = home_.root() / "vendor";
    std::vector<std::pair<std::string, std::string>> models;
    if (with_models)
      models = {{"inpaint/migan_pipeline_v2.onnx", "migan.onnx"}, {"inpaint/lama_fp32.onnx", "lama.onnx"}};
    make_ai_vendor(vendor, models);
    home_.set("QUORLA_VENDOR", vendor);
  }
  TestHome home_;
};

TEST_F(EraseModels, BothModelsFillThePaintedDabOnly) {
  use_vendor(true);
  struct Case {
    EraseModel model;
    std::uint8_t fill;
  };
  // The LaMa value shows that the hole is emptied before the model sees it: (0 + 0.5) x 255 =
  // 127.5, which rounds to 128. With the 90 left in the picture it would be about 217.
  for (const Case c : {Case{EraseModel::migan, 200}, Case{EraseModel::lama, 128}}) {
    for (std::uint64_t bands : {3u, 4u}) {
      PixelImage picture = flat_picture(64, 64, bands, 90);
      // The erase below writes into picture, so this copy is needed for the comparison and for the
      // second run.
      const PixelImage before = picture;
      const auto mask = object_stroke_mask(dab(EraseKind::object, 0.5, 0.5, 0.1).strokes, 64, 64);
      std::vector<float> progress;
      ProgressSink sink{[&](float f) { progress.push_back(f); }, make_cancel_flag()};
      auto patches = erase_masked_objects(c.model, picture, mask, sink);
      ASSERT_TRUE(patches) << patches.error();
      ASSERT_EQ(patches->size(), 1u);
      // Three bands even for an RGBA picture: the patch carries no alpha, so applying it cannot
      // change the transparency.
      EXPECT_EQ(patches->front().bands, 3u);
      EXPECT_EQ(pixel_rgb8(picture, 32 * 64 + 32), (std::array<std::uint8_t, 3>{c.fill, c.fill, c.fill}));
      EXPECT_EQ(pixel_rgb8(picture, 0), (std::array<std::uint8_t, 3>{90, 90, 90}));
      EXPECT_EQ(progress, std::vector<float>{1.0f});
      // Only painted surroundings change; the alpha never does.
      for (std::uint64_t p = 0; p < 64 * 64; ++p) {
        const double dx = double(p % 64) + 0.5 - 32, dy = double(p / 64) + 0.5 - 32;
        // Distances are taken from pixel centres. The limit is 6.4 + 4.5 + 1 = 11.9 pixels: the
        // dab's radius plus room for a soft edge. Beyond it, a pixel must match exactly.
        if (std::sqrt(dx * dx + dy * dy) > 6.4 + 3 * 1.5 + 1) {
          ASSERT_EQ(pixel_rgb8(picture, p), pixel_rgb8(before, p)) << p;
        }
        if (bands == 4) {
          ASSERT_EQ(picture.pixels[p * 4 + 3], 255);
        }
      }
      // The same step again gives the same pixels.
      PixelImage again = before;
      auto second = erase_masked_objects(c.model, again, mask, sink);
      ASSERT_TRUE(second);
      EXPECT_EQ(*second, *patches);
    }
  }
}

TEST_F(EraseModels, EmptyMaskMissingModelAndCancel) {
  use_vendor(false);
  PixelImage picture = flat_picture(64, 64, 3, 90);
  const std::vector<std::uint8_t> nothing(64 * 64, 0);
  auto empty = erase_masked_objects(EraseModel::migan, picture, nothing, null_progress_sink());
  ASSERT_TRUE(empty) << empty.error();  // no model is loaded for an empty mask
  EXPECT_TRUE(empty->empty());

  const auto mask = object_stroke_mask(dab(EraseKind::object, 0.5, 0.5, 0.1).strokes, 64, 64);
  const fs::path expected = home_.root() / "vendor/inpaint/migan_pipeline_v2.onnx";
  // The second attempt must give the full message again, path included, although the failed load
  // is remembered.
  for (int attempt = 0; attempt < 2; ++attempt) {  // kept for the process
    auto missing = erase_masked_objects(EraseModel::migan, picture, mask, null_progress_sink());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Quorla's eraser is missing. Reinstall Quorla.\nnot found: " + expected.string());
  }
  ProgressSink cancelled = null_progress_sink();
  cancelled.cancel_flag->store(true);
  // No LaMa file was put in the vendor folder, yet the answer is the cancel and not a missing
  // model.
  auto stopped = erase_masked_objects(EraseModel::lama, picture, mask, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Cancelled.");
}

TEST_F(EraseModels, StepRunRefusalsAndRestoreOriginal) {
  use_vendor(true);
  const PixelImage opaque = flat_picture(64, 64, 3, 90);
  std::vector<std::uint8_t> cache;
  struct Refusal {
    EraseKind kind;
    bool is_cutout_file, background_removed;
    const char* message;
  };
  // Each row pairs a kind with a picture state that rules it out: Remove and Restore need a
  // background that is gone, and a cut-out step needs one that is still there.
  const Refusal refusals[] = {
      {EraseKind::cut, false, false, "Press Remove BG before using Remove."},
      {EraseKind::cutout, false, true, "The background is already removed."},
      {EraseKind::restore, false, false, kRestoreMissing},
  };
  for (const auto& r : refusals) {
    EraseStep step = r.kind == EraseKind::cutout ? EraseStep{EraseKind::cutout, {}} : dab(r.kind, 0.5, 0.5, 0.1);
    auto ran = run_erase_step(EraseModel::migan, {&opaque, r.is_cutout_file, r.background_removed}, nullptr, cache,
                              step, home_.root() / "photo.png", null_progress_sink());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), r.message);
  }
  // A refused step must leave the caller's cache empty, because the same vector goes into the
  // Restore runs below.
  EXPECT_TRUE(cache.empty());

  // A cut-out beside its photo: a photo 1 pixel wider is refused with both sizes, the photo's first.
  const fs::path dir = home_.root() / "photos";
  fs::create_directories(dir);
  make_fixture("vips black %t/b.v 65 64 --bands 3 && vips linear %t/b.v %d/photo.png 1 40 --uchar", dir, home_.tmp());
  PixelImage cutout = flat_picture(64, 64, 4, 90);
  // Makes the first pixel transparent, so the picture has real transparency; it lies well outside
  // the dab at the centre.
  cutout.pixels[3] = 0;
  const fs::path cut_path = dir / "photo (no background).png";
  // Only the cut-out's path is passed, so the original has to be found from its name: photo.png
  // beside "photo (no background).png". If this refusal left the 65-pixel photo in the cache, the
  // runs below would not restore from the new file.
  auto wrong = run_erase_step(EraseModel::migan, {&cutout, true, false}, nullptr, cache,
                              dab(EraseKind::restore, 0.5, 0.5, 0.1), cut_path, null_progress_sink());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            "The original photo is a different size from the cut-out, so Restore cannot be used.\n65x64 vs 64x64");

  // The right size: restored from the photo; the second Restore reads the cache, not the file.
  make_fixture("vips black %t/b.v 64 64 --bands 3 && vips linear %t/b.v %d/photo.png 1 40 --uchar", dir, home_.tmp());
  for (int round = 0; round < 2; ++round) {
    auto restored = run_erase_step(EraseModel::migan, {&cutout, true, false}, nullptr, cache,
                                   dab(EraseKind::restore, 0.5, 0.5, 0.1), cut_path, null_progress_sink());
    ASSERT_TRUE(restored) << restored.error();
    ASSERT_EQ(restored->size(), 1u);
    // The cut-out itself keeps its 90s in both rounds, so the 40 found in the second round must
    // come from that round's own patch.
    PixelImage after = cutout;
    apply_erase_patch(after, restored->front());
    EXPECT_EQ(pixel_rgb8(after, 32 * 64 + 32), (std::array<std::uint8_t, 3>{40, 40, 40}));
    // The cache holds the whole photo as four bytes a pixel, 16384 in all, although the file has
    // three bands.
    EXPECT_EQ(cache.size(), 64u * 64u * 4u);
    // Takes the photo away after the first round, so the second can succeed only from the cache.
    // In the second round there is nothing to remove, and fs::remove just returns false.
    fs::remove(dir / "photo.png");
  }
}

}  // namespace
}  // namespace quorla

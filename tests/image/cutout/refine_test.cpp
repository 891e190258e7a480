// The mask refinement: its grid and radii, the hole filling, the subject selection, and whole runs
// on small pictures whose right alpha is plain (a crisp square, a mask that never says "subject").
#include <gtest/gtest.h>

#include "image/cutout/refine.h"

namespace quorla {
namespace {

TEST(CutoutRefine, GridAndRadii) {
  struct Case {
    std::uint64_t w, h, gw, gh;
    CutoutRadii radii;
  };
  const Case cases[] = {
      {4000, 3000, 1536, 1152, {15, 10, 3, 2, 8, 31}},
      {200, 100, 200, 100, {2, 2, 2, 1, 2, 4}},
      {6000, 100, 1536, 26, {15, 10, 3, 2, 8, 31}},
      {1, 1, 1, 1, {2, 2, 2, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    const WorkingGrid grid = cutout_working_grid(c.w, c.h);
    EXPECT_EQ(grid.width, c.gw) << c.w << "x" << c.h;
    EXPECT_EQ(grid.height, c.gh) << c.w << "x" << c.h;
    const CutoutRadii r = cutout_radii(grid);
    EXPECT_EQ((std::vector<std::uint64_t>{r.band, r.wide, r.local_bg, r.final_filter, r.interior, r.reach}),
              (std::vector<std::uint64_t>{c.radii.band, c.radii.wide, c.radii.local_bg, c.radii.final_filter,
                                          c.radii.interior, c.radii.reach}))
        << c.w << "x" << c.h;
  }
}

// A 9 x 9 ring (solid from 1 to 7, hole 3..5), the mask inside the hole set to `inside`; `gap`
// opens the ring on the right side so the hole reaches the border through non-solid pixels.
bool ring_filled(float inside, bool gap) {
  const std::size_t n = 9;
  std::vector<std::uint8_t> solid(n * n, 0);
  std::vector<float> mask(n * n, 0.0f);
  for (std::size_t y = 1; y <= 7; ++y)
    for (std::size_t x = 1; x <= 7; ++x) {
      const bool hole = x >= 3 && x <= 5 && y >= 3 && y <= 5;
      solid[y * n + x] = !hole;
      mask[y * n + x] = hole ? inside : 1.0f;
    }
  if (gap) solid[4 * n + 6] = solid[4 * n + 7] = 0;
  return fill_enclosed_holes(solid, mask, n, n)[4 * n + 4] == 1;
}

TEST(CutoutRefine, EnclosedHolesFillOnlyWhenMostlySubject) {
  EXPECT_FALSE(ring_filled(0.49f, false));
  EXPECT_TRUE(ring_filled(0.5f, false));
  EXPECT_FALSE(ring_filled(1.0f, true));
}

// Blocks of q on a 400 x 130 grid, each w x h at (x, y) with the value `peak`.
struct Block {
  std::size_t x, y, w, h;
  float peak;
};
std::vector<std::uint8_t> keep_blocks(const std::vector<Block>& blocks, std::size_t W = 400, std::size_t H = 130) {
  std::vector<float> q(W * H, 0.0f);
  for (const Block& b : blocks)
    for (std::size_t y = b.y; y < b.y + b.h; ++y)
      for (std::size_t x = b.x; x < b.x + b.w; ++x) q[y * W + x] = b.peak;
  return kept_subject_pixels(q, W, H);
}

TEST(CutoutRefine, SubjectSelection) {
  const std::size_t W = 400;
  // Main: 100 x 100 at 0.9. Then 100 pixels at 0.8 (kept), 99 at 0.8 (dropped), 200 at 0.79 (dropped).
  const auto kept = keep_blocks({{0, 0, 100, 100, 0.9f}, {150, 0, 10, 10, 0.8f}, {200, 0, 9, 11, 0.8f},
                                 {250, 0, 20, 10, 0.79f}});
  EXPECT_EQ(kept[50 * W + 50], 1);
  EXPECT_EQ(kept[5 * W + 155], 1);
  EXPECT_EQ(kept[5 * W + 204], 0);
  EXPECT_EQ(kept[5 * W + 255], 0);
  // Two mains of one size: the later one wins, and the earlier (peak below 0.8) goes.
  const auto tie = keep_blocks({{0, 0, 20, 20, 0.7f}, {50, 0, 20, 20, 0.6f}});
  EXPECT_EQ(tie[5 * W + 5], 0);
  EXPECT_EQ(tie[5 * W + 55], 1);
  // Diagonal neighbours are one component.
  const auto diagonal = keep_blocks({{0, 0, 20, 20, 0.9f}, {20, 20, 1, 1, 0.03f}});
  EXPECT_EQ(diagonal[20 * W + 20], 1);
  // No component reaches 0.5: nothing is kept.
  const auto none = keep_blocks({{0, 0, 50, 50, 0.49f}});
  EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0);
}

// A black picture with a white rectangle [x0, x1) x [y0, y1), and a side x side mask of it.
struct Scene {
  std::vector<std::uint8_t> rgb;
  CutoutMasks masks;
};
Scene square_scene(std::uint64_t w, std::uint64_t h, std::uint64_t x0, std::uint64_t y0, std::uint64_t x1,
                   std::uint64_t y1, std::uint64_t side = 64) {
  Scene s;
  s.rgb.assign(w * h * 3, 0);
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) s.rgb[(y * w + x) * 3 + c] = 255;
  s.masks.side = side;
  s.masks.coarse.assign(side * side, 0.0f);
  for (std::uint64_t y = 0; y < side; ++y)
    for (std::uint64_t x = 0; x < side; ++x) {
      const double cx = (x + 0.5) * double(w) / double(side), cy = (y + 0.5) * double(h) / double(side);
      if (cx >= double(x0) && cx < double(x1) && cy >= double(y0) && cy < double(y1)) s.masks.coarse[y * side + x] = 1.0f;
    }
  return s;
}

TEST(CutoutRefine, ASquareOnBlackComesOutWhole) {
  // Larger than the grid, so the last step samples between working pixels.
  const std::uint64_t w = 1700, h = 300;
  const Scene s = square_scene(w, h, 600, 80, 1100, 220, 320);
  const RefinedAlpha r = refine_cutout_mask(s.rgb, w, h, s.masks);
  ASSERT_EQ(r.alpha.size(), w * h);
  auto at = [&](std::uint64_t x, std::uint64_t y) { return r.alpha[y * w + x]; };
  // The edges follow the colour's, to the pixel.
  for (auto [x, y] : {std::pair{850, 150}, std::pair{602, 82}, std::pair{1097, 217}}) EXPECT_GE(at(x, y), 0.98f) << x << "," << y;
  for (auto [x, y] : {std::pair{599, 150}, std::pair{850, 78}, std::pair{1101, 150}, std::pair{0, 0}, std::pair{1699, 299}})
    EXPECT_LE(at(x, y), 0.02f) << x << "," << y;
  EXPECT_LT(r.doubt, 0.05f);
}

TEST(CutoutRefine, UnsureMasksAndTheCropMerge) {
  const std::uint64_t w = 200, h = 100;
  Scene s = square_scene(w, h, 50, 25, 150, 75, 32);
  // Every value between 0.2 and 0.5: no foreground, so the doubt is the whole band count, and no
  // component is ever sure enough to keep.
  s.masks.coarse.assign(32 * 32, 0.3f);
  RefinedAlpha unsure = refine_cutout_mask(s.rgb, w, h, s.masks);
  EXPECT_EQ(unsure.doubt, float(w * h));
  EXPECT_EQ(*std::max_element(unsure.alpha.begin(), unsure.alpha.end()), 0.0f);
  // A crop over the whole picture has no feathered side: its mask replaces the coarse one.
  s.masks.coarse.assign(32 * 32, 0.0f);
  EXPECT_EQ(refine_cutout_mask(s.rgb, w, h, s.masks).doubt, 0.0f);
  s.masks.crop = std::vector<float>(32 * 32, 0.3f);
  s.masks.crop_x = s.masks.crop_y = 0;
  s.masks.crop_width = w;
  s.masks.crop_height = h;
  EXPECT_EQ(refine_cutout_mask(s.rgb, w, h, s.masks).doubt, float(w * h));
  // A crop on the left border only is feathered (f = 2.4) along its other three sides: the band
  // of 0.3 ends 2 pixels inside them and reaches the border on the left (4784 if it were feathered
  // there too; counted by a plain model of the step).
  s.masks.crop_width = 100;
  s.masks.crop_y = 20;
  s.masks.crop_height = 60;
  EXPECT_EQ(refine_cutout_mask(s.rgb, w, h, s.masks).doubt, 4992.0f);
}

}  // namespace
}  // namespace quorla

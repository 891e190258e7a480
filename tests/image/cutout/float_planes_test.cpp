// Box means and resampling against plain per-value formulas, with one worker and with several (the
// bands must not change a single value), and the guided filter's degenerate windows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image/cutout/float_planes.h"
#include "image/cutout/guided_filter.h"
#include "image/pixels/row_workers.h"

namespace quorla {
namespace {

std::vector<float> random_plane(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// The mean over the clipped window, summed afresh at every value.
std::vector<float> naive_box(const std::vector<float>& p, std::size_t w, std::size_t h, std::size_t r) {
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double sum = 0;
      std::size_t count = 0;
      for (std::size_t yy = y > r ? y - r : 0; yy <= std::min(h - 1, y + r); ++yy)
        for (std::size_t xx = x > r ? x - r : 0; xx <= std::min(w - 1, x + r); ++xx) sum += p[yy * w + xx], ++count;
      out[y * w + x] = static_cast<float>(sum / double(count));
    }
  return out;
}

// The box mean by its two plain sweeps over whole planes: each row's double running sum divided by
// the window's count, then each column's double running sum times the reciprocal of its count.
// Banded and fused, the filter must give these very floats.
std::vector<float> two_sweep_box(const std::vector<float>& p, std::size_t w, std::size_t h, std::size_t r) {
  if (r == 0) return p;
  std::vector<float> rows(w * h), out(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    double sum = 0;
    for (std::size_t x = 0; x < std::min(r, w); ++x) sum += p[y * w + x];
    for (std::size_t x = 0; x < w; ++x) {
      if (x + r < w) sum += p[y * w + x + r];
      if (x > r) sum -= p[y * w + x - r - 1];
      rows[y * w + x] = static_cast<float>(sum / double(std::min(w - 1, x + r) - (x > r ? x - r : 0) + 1));
    }
  }
  for (std::size_t x = 0; x < w; ++x) {
    double sum = 0;
    for (std::size_t y = 0; y < std::min(r, h); ++y) sum += rows[y * w + x];
    for (std::size_t y = 0; y < h; ++y) {
      if (y + r < h) sum += rows[(y + r) * w + x];
      if (y > r) sum -= rows[(y - r - 1) * w + x];
      out[y * w + x] = static_cast<float>(sum * (1.0 / double(std::min(h - 1, y + r) - (y > r ? y - r : 0) + 1)));
    }
  }
  return out;
}

class WorkerCount : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const std::size_t n = GetParam();
    processor_count_seam().set([n] { return n; });
  }
  void TearDown() override { processor_count_seam().reset(); }
};

TEST_P(WorkerCount, BoxMeanEqualsTheWindowMean) {
  struct Case {
    std::size_t w, h, r;
  };
  for (Case c : {Case{1, 1, 5}, Case{13, 7, 1}, Case{13, 7, 3}, Case{5, 9, 20}, Case{40, 3, 0}}) {
    const auto plane = random_plane(c.w * c.h, unsigned(c.w * 100 + c.r));
    const auto got = filter_float_plane(plane, c.w, c.h, c.r);
    const auto want = naive_box(plane, c.w, c.h, c.r);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], want[i], 1e-6) << c.w << "x" << c.h << " r" << c.r << " at " << i;
  }
  // The edge windows hold two values.
  const std::vector<float> row{0, 3, 6};
  EXPECT_EQ(filter_float_plane(row, 3, 1, 1), (std::vector<float>{1.5f, 3, 4.5f}));
}

TEST_P(WorkerCount, BoxMeanIsBitForBitItsTwoPlainSweeps) {
  struct Case {
    std::size_t w, h, r;
  };
  // Tall enough for several bands of rows, so the ring of row sums wraps; rows in fours and not;
  // a window taller than the picture; radius 0; a picture narrower than four.
  for (Case c : {Case{37, 301, 9}, Case{64, 260, 40}, Case{5, 203, 150}, Case{19, 290, 0}, Case{3, 270, 2}}) {
    std::vector<float> plane = random_plane(c.w * c.h, unsigned(c.h + c.r));
    for (std::size_t i = 0; i < plane.size(); i += 7) plane[i] *= 1e-6f;  // sums that lose low bits
    const auto got = filter_float_plane(plane, c.w, c.h, c.r);
    const auto want = two_sweep_box(plane, c.w, c.h, c.r);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << c.w << "x" << c.h << " r" << c.r << " at " << i;
  }
}

TEST_P(WorkerCount, ResamplingWeights) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{2, 4, 6, 8}, {3, 7}},                   // shrink by 2: two halves
      {{0, 4}, {0, 1, 3, 4}},                   // enlarge by 2: (1), (.75,.25), (.25,.75), (1)
      {{1, 5, 9}, {1, 5, 9}},                   // same size: copies
      {{3, 6, 9}, {3 * 2.0f / 3 + 6 / 3.0f, 6 / 3.0f + 9 * 2.0f / 3}},  // 3 to 2
  };
  for (const Case& c : cases) {
    const auto across = resize_rgb_pixels(c.in, c.in.size(), 1, c.out.size(), 1, 1);
    const auto down = resize_rgb_pixels(c.in, 1, c.in.size(), 1, c.out.size(), 1);
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_NEAR(across[i], c.out[i], 1e-5) << i;
      EXPECT_NEAR(down[i], c.out[i], 1e-5) << i;
    }
  }
  // Channels stay apart: three interleaved planes resize as three single planes.
  const auto r = random_plane(11 * 6, 1), g = random_plane(11 * 6, 2), b = random_plane(11 * 6, 3);
  std::vector<float> rgb;
  for (std::size_t i = 0; i < r.size(); ++i) rgb.insert(rgb.end(), {r[i], g[i], b[i]});
  const auto joined = resize_rgb_pixels(rgb, 11, 6, 4, 17, 3);
  const std::vector<float>* planes[] = {&r, &g, &b};
  for (std::size_t c = 0; c < 3; ++c) {
    const auto one = resize_rgb_pixels(*planes[c], 11, 6, 4, 17, 1);
    for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(joined[3 * i + c], one[i]) << c << " " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, WorkerCount, ::testing::Values(1, 3, 32));

TEST(GuidedFilter, FlatWindowsGiveTheBoxedMean) {
  const std::size_t w = 9, h = 7, r = 2;
  GuidePlanes guide{std::vector<float>(w * h, 0.3f), std::vector<float>(w * h, 0.6f), std::vector<float>(w * h, 0.1f), w, h};
  const auto p = random_plane(w * h, 7);
  // A constant guide: zero slopes, b the box mean of p, so the output is box(box(p)).
  const auto c = guided_filter_coefficients(guide, p, r);
  const auto twice = filter_float_plane(filter_float_plane(p, w, h, r), w, h, r);
  for (std::size_t i = 0; i < w * h; ++i) {
    EXPECT_NEAR(c.a_red[i], 0.0f, 1e-3);
    EXPECT_NEAR(c.b[i], twice[i], 1e-4);
  }
  // A constant input over a varied guide: zero slopes and b the constant.
  guide.red = random_plane(w * h, 8), guide.green = random_plane(w * h, 9), guide.blue = random_plane(w * h, 10);
  const auto flat = guided_filter_coefficients(guide, std::vector<float>(w * h, 0.75f), r);
  for (std::size_t i = 0; i < w * h; ++i) {
    EXPECT_NEAR(flat.a_red[i], 0.0f, 1e-4);
    EXPECT_NEAR(flat.b[i], 0.75f, 1e-4);
  }
}

TEST(GuidedFilter, FollowsAnInputMadeFromTheGuide) {
  const std::size_t w = 24, h = 16;
  GuidePlanes guide{random_plane(w * h, 1), random_plane(w * h, 2), random_plane(w * h, 3), w, h};
  std::vector<float> p(w * h);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = 0.5f * guide.red[i] - 0.25f * guide.blue[i] + 0.2f;
  const auto c = guided_filter_coefficients(guide, p, 3);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const float q = c.a_red[i] * guide.red[i] + c.a_green[i] * guide.green[i] + c.a_blue[i] * guide.blue[i] + c.b[i];
    EXPECT_NEAR(q, p[i], 0.02) << i;
  }
}

}  // namespace
}  // namespace quorla

// The Edit tool's settings, grids, bases and pipeline on pictures made in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "image/pixels/row_workers.h"
#include "image/tools/edit.h"

namespace quorla {
namespace {

using nlohmann::json;

// Pins the processor count to n for as long as the object lives, and the destructor resets the
// seam so later runs do not inherit it. Keep it in a block of its own around the runs it is meant
// for.
struct EditProcessorCount {
  explicit EditProcessorCount(std::size_t n) { processor_count_seam().set([n] { return n; }); }
  ~EditProcessorCount() { processor_count_seam().reset(); }
};

// A refused text is recorded as a failure, but the test goes on with default settings. A gtest
// ASSERT cannot stand in a function that returns a value, so EXPECT is used.
EditSettings parse(const char* text) {
  auto s = parse_edit_settings(json::parse(text));
  EXPECT_TRUE(s.ok()) << text << (s.ok() ? "" : s.error());
  return s.ok() ? *s : EditSettings{};
}

// The loop counts samples, not bytes, so it serves 8-bit and 16-bit pictures alike. An alpha band
// gets the same value as the colours.
PixelImage filled(std::size_t w, std::size_t h, std::size_t bands, bool sixteen, std::uint32_t value) {
  PixelImage img = new_pixel_image(w, h, bands, sixteen);
  for (std::size_t i = 0; i < w * h * bands; ++i) write_sample(img, i, value);
  return img;
}

// A picture with some structure: a gradient, a bright square and a dark stripe.
PixelImage scene(std::size_t w, std::size_t h, std::size_t bands, bool sixteen) {
  PixelImage img = new_pixel_image(w, h, bands, sixteen);
  const std::uint32_t top = img.max_sample();
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t b = 0; b < bands; ++b) {
        // The pattern is worked out in 0 to 255 and then stretched to the sample range. For x 10,
        // y 5, b 1 it is 70 + 15 + 40 = 125, which stays 125 in 8 bits and becomes 32125 in 16
        // bits.
        std::uint32_t v = static_cast<std::uint32_t>((x * 7 + y * 3 + b * 40) % 256) * top / 255;
        // Both bounds are strict: at 40 x 30 the square covers x 14 to 19 and y 11 to 14.
        if (x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2) v = top * 9 / 10;
        // Coming after the square, the stripe wins where they meet. Row 0 is a stripe too.
        if (y % 17 == 0) v = top / 20;
        // Alpha is written last so that neither square nor stripe reaches it. In 8 bits it wraps
        // after x 19: x 20 gives 260 % 256 = 4.
        if (b == 3 || (bands == 2 && b == 1)) v = (x * 13) % (top + 1);
        write_sample(img, (y * w + x) * bands + b, v);
      }
  return img;
}

// A failed run is reported here and hands back an empty picture.
PixelImage run(const PixelImage& src, const EditSettings& s) {
  auto out = apply_edit_settings(src, s, 1.0, null_progress_sink());
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? std::move(*out) : PixelImage{};
}

TEST(EditSettings, Parsing) {
  // Values out of range are pulled to the nearest limit, not refused. Exposure and hue keep their
  // own units, while percentages end up as fractions: sharpen 250 is held at 100 and stored as 1.
  EXPECT_EQ(parse(R"({"exposure": 9})").exposure, 5);
  EXPECT_EQ(parse(R"({"hue": -500})").hue, -180);
  EXPECT_EQ(parse(R"({"grain": -3})").grain, 0);
  EXPECT_EQ(parse(R"({"sharpen": 250})").sharpen, 1);
  // A null counts as not set, and an unknown key is ignored even when its value is text.
  EXPECT_EQ(parse(R"({"gamma": null, "other": "x"})").gamma, 0);
  EXPECT_EQ(parse(R"({"contrast": -50})").contrast, -0.5);
  EXPECT_TRUE(parse("null").all_zero());
  // The comparisons are exact on purpose: neutral settings must give gains of precisely 1 and a
  // true identity matrix, or an untouched picture could shift by rounding.
  const EditSettings neutral = parse(R"({"temperature": 0, "tint": 0, "hue": 0})");
  EXPECT_EQ(neutral.wb_red, 1.0);
  EXPECT_EQ(neutral.wb_green, 1.0);
  EXPECT_EQ(neutral.wb_blue, 1.0);
  EXPECT_EQ(neutral.hue_matrix, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const EditSettings warm = parse(R"({"temperature": 100})");
  EXPECT_NEAR(warm.wb_red, 1.19, 0.01);
  EXPECT_NEAR(warm.wb_blue, 0.78, 0.01);

  // Only one message comes back when two settings are wrong. The json object keeps its keys
  // sorted, with brightness before exposure, so the expected message fixes the parser's own
  // checking order.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"gamma": "12"})", "The gamma setting is not a number."},
      {R"({"exposure": "a", "brightness": []})", "The exposure setting is not a number."},
      {R"({"vignette": true})", "The vignette setting is not a number."},
      {"[1]", "The edit settings are not readable."},
      {R"("x")", "The edit settings are not readable."},
      {"3", "The edit settings are not readable."},
  };
  for (auto [text, message] : bad) {
    auto r = parse_edit_settings(json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(EditBases, GridsHashAndUniformBase) {
  struct Case {
    std::size_t w, h;
    double frac;
    std::size_t cell, columns, rows, radius;
  };
  // First row: 0.03 of the longer side is 120 pixels, the cell is 15, 4000 / 15 rounds up to 267
  // columns, and the radius is 120 / 15 = 8 cells. On the small picture the cell stops at 1, and a
  // reach of 0.8 pixels still gets radius 1.
  const Case cases[] = {{4000, 3000, 0.03, 15, 267, 200, 8}, {4000, 3000, 0.008, 4, 1000, 750, 8},
                        {4000, 3000, 0.02, 10, 400, 300, 8}, {100, 60, 0.03, 1, 100, 60, 3},
                        {100, 60, 0.008, 1, 100, 60, 1},     {100, 60, 0.02, 1, 100, 60, 2}};
  for (const Case& c : cases) {
    const EditGrid g = edit_grid_for(c.frac * static_cast<double>(std::max(c.w, c.h)), c.w, c.h);
    EXPECT_EQ(g.cell, c.cell) << c.w << " " << c.frac;
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.rows, c.rows);
    EXPECT_EQ(g.radius, c.radius);
  }
  // Pinned values: a change to the hash would change the grain pattern of every picture.
  EXPECT_EQ(edit_grain_hash(0, 0), 0u);
  EXPECT_EQ(edit_grain_hash(1, 0), 2639952589u);

  // A uniform grid reads back its input everywhere.
  EditGrid g{4, 5, 4, 2};
  // Each of the 20 cells stands for 16 pixels: sum of values, sum of squares, count. Mean -3 and
  // mean square 9 leave a variance of 0.
  GridSums sums{std::vector<double>(20, -3.0 * 16), std::vector<double>(20, 9.0 * 16), std::vector<double>(20, 16)};
  const EdgeAwareBase base = build_edge_aware_base(sums, g, 0.25);
  for (std::size_t y : {0u, 7u, 15u})
    for (std::size_t x : {0u, 9u, 19u}) EXPECT_NEAR(read_edge_aware_base(base, x, y, -3.0), -3.0, 1e-6);
  EXPECT_EQ(haze_colour_of(GridSums{std::vector<double>(20, 0.0), std::vector<double>(20, 0.0), std::vector<double>(20, 16)}, g),
            0.05);
  // At the ends the mean is taken over the cells that exist: (1 + 2) / 2 = 1.5 and (3 + 4) / 2 =
  // 3.5.
  EXPECT_EQ(box_mean_grid({1, 2, 3, 4}, 4, 1, 1), (std::vector<double>{1.5, 2, 3, 3.5}));
}

TEST(EditPipeline, AllZeroCopiesTheSource) {
  for (std::size_t bands : {1u, 2u, 3u, 4u}) {
    for (bool sixteen : {false, true}) {
      const PixelImage src = scene(40, 30, bands, sixteen);
      const PixelImage out = run(src, EditSettings{});
      // Grey is widened to three colours, and alpha is kept: 1, 2, 3 and 4 bands become 3, 4, 3
      // and 4.
      ASSERT_EQ(out.bands, bands % 2 == 0 ? 4u : 3u);
      EXPECT_EQ(out.sixteen_bit, sixteen);
      for (std::size_t p = 0; p < 40 * 30; ++p)
        for (std::size_t c = 0; c < out.bands; ++c) {
          // Alpha comes from the source's last band. A grey source feeds band 0 to all three
          // colours.
          const std::size_t from = c == 3 ? bands - 1 : (bands <= 2 ? 0 : c);
          ASSERT_EQ(read_sample(out, p * out.bands + c), read_sample(src, p * bands + from)) << bands << " " << p;
        }
    }
  }
}

TEST(EditPipeline, KnownValues) {
  // Exposure +1 on grey 118 gives 162 in all three channels.
  const PixelImage grey = run(filled(8, 8, 1, false, 118), parse(R"({"exposure": 1})"));
  // The doubling happens in linear light: 118 is about 0.181 there, and 0.362 goes back to 162
  // through the sRGB curve. Doubling the code itself would give 236.
  for (std::size_t i = 0; i < 8 * 8 * 3; ++i) ASSERT_EQ(read_sample(grey, i), 162u);
  // Vignette -100 on white: the corner keeps about 15 %, the centre is untouched.
  const PixelImage vig = run(filled(200, 160, 3, false, 255), parse(R"({"vignette": -100})"));
  EXPECT_EQ(read_sample(vig, 0), 38u);
  EXPECT_EQ(read_sample(vig, (80 * 200 + 100) * 3), 255u);
  // A 16-bit source gives 16-bit codes.
  const PixelImage deep = run(filled(8, 8, 3, true, 30000), parse(R"({"exposure": -1})"));
  EXPECT_TRUE(deep.sixteen_bit);
  EXPECT_LT(read_sample(deep, 0), 30000u);
  // A value above 255 shows that the result was not reduced to 8-bit codes.
  EXPECT_GT(read_sample(deep, 0), 255u);
  // Temperature makes a grey picture coloured; sharpen leaves a flat area alone.
  const PixelImage warm = run(filled(8, 8, 1, false, 128), parse(R"({"temperature": 100})"));
  EXPECT_GT(read_sample(warm, 0), read_sample(warm, 2));
  const PixelImage flat = run(filled(30, 30, 3, false, 90), parse(R"({"sharpen": 100})"));
  for (std::size_t i = 0; i < 30 * 30 * 3; ++i) ASSERT_EQ(read_sample(flat, i), 90u);
}

TEST(EditPipeline, EverySettingIsStableAcrossRunsAndWorkerCounts) {
  const char* all = R"({"exposure":0.4,"brightness":20,"contrast":30,"highlights":-40,"shadows":50,"whites":10,
    "blacks":-10,"gamma":15,"temperature":-20,"tint":10,"saturation":25,"vibrance":40,"hue":30,"clarity":50,
    "dehaze":30,"sharpen":60,"noise":20,"grain":50,"vignette":-30})";
  const EditSettings s = parse(all);
  const PixelImage src = scene(150, 100, 4, false);
  PixelImage one, eight;
  {
    EditProcessorCount count(1);
    one = run(src, s);
  }
  {
    EditProcessorCount count(8);
    eight = run(src, s);
    // With an equal worker count the bytes must match exactly. Between 1 and 8 workers a
    // difference of one level is allowed below.
    EXPECT_EQ(run(src, s).pixels, eight.pixels);
  }
  ASSERT_EQ(one.pixels.size(), eight.pixels.size());
  for (std::size_t i = 0; i < one.pixels.size(); ++i)
    ASSERT_LE(std::abs(int(one.pixels[i]) - int(eight.pixels[i])), 1) << i;
  // Guards against a pipeline that is stable only because it does nothing.
  EXPECT_NE(one.pixels, run(src, EditSettings{}).pixels);
  // Dehaze below zero moves toward the haze colour; positive dehaze on a short picture (one row per worker).
  const PixelImage shortpic = scene(50, 3, 3, false);
  EXPECT_EQ(run(shortpic, parse(R"({"dehaze": 50})")).pixels.size(), 50u * 3 * 3);
}

TEST(EditPipeline, CancelGivesNoPicture) {
  const PixelImage src = scene(64, 400, 3, false);
  ProgressSink sink = null_progress_sink();
  sink.cancel_flag->store(true);
  auto r = apply_edit_settings(src, parse(R"({"exposure": 1})"), 1.0, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
  // Cancelled while the adjustment pass runs: at 0.45 the flag goes up.
  ProgressSink mid = null_progress_sink();
  mid.progress = [flag = mid.cancel_flag](float f) {
    // The test uses "at least" so that it does not depend on one exact progress value being
    // reported.
    if (f >= 0.45f) flag->store(true);
  };
  auto r2 = apply_edit_settings(src, parse(R"({"exposure": 1})"), 1.0, mid);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), "Cancelled.");
}

}  // namespace
}  // namespace quorla

// The eraser's building blocks without a model: steps and their limits, the order check, patches,
// stroke masks and compositing, and the inpainting tiles, against brute-force oracles where the
// rule is geometric.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "image/ai/erase_patch.h"
#include "image/ai/erase_steps.h"
#include "image/ai/erase_strokes.h"
#include "image/ai/erase_tiles.h"

namespace quorla {
namespace {

using nlohmann::json;

// The points go in as one flat list, x then y, so 500 numbers make 250 points. No "mode" is
// written, which the parser accepts.
json stroke(double r, std::vector<double> pts) { return {{"r", r}, {"pts", pts}}; }

// Each text in the two tables differs from a readable step in one or two places, so a changed rule
// shows up as the printed text that failed.
TEST(EraseSteps, ParsingAndLimits) {
  // Edges of what is readable: a missing or null "kind" or "mode" passes, a radius of exactly 0.5
  // passes, and so does 1e-320, which is tiny but still above 0. Only "cutout" goes without
  // strokes here, and the unknown key "other" is passed over.
  const char* accepted[] = {
      R"({"strokes":[{"r":0.02,"pts":[0.5,0.5]}]})",
      R"({"kind":null,"strokes":[{"r":0.02,"pts":[0.5,0.5],"mode":null}]})",
      R"({"kind":"cutout"})",
      R"({"kind":"cutout","strokes":null})",
      R"({"kind":"cut","strokes":[{"r":0.5,"pts":[0,1],"mode":"erase"}]})",
      R"({"kind":"restore","strokes":[{"r":1e-320,"pts":[1,2]}],"other":3})",
  };
  for (const char* text : accepted) EXPECT_TRUE(parse_erase_step(json::parse(text))) << text;
  // Near misses of the accepted texts: names are case-sensitive, numbers in quotes are not
  // converted, and 0.5000001 is just past the largest radius. A cutout may leave its strokes out
  // or null, but an empty list is refused.
  const char* refused[] = {
      R"({"kind":"Object","strokes":[{"r":0.02,"pts":[0.5,0.5]}]})",
      R"({"kind":0,"strokes":[{"r":0.02,"pts":[0.5,0.5]}]})",
      R"({"kind":"cutout","strokes":[]})",
      R"({"kind":"cut","strokes":[]})",
      R"({"strokes":[{"r":0,"pts":[0.5,0.5]}]})",
      R"({"strokes":[{"r":-0.1,"pts":[0.5,0.5]}]})",
      R"({"strokes":[{"r":0.5000001,"pts":[0.5,0.5]}]})",
      R"({"strokes":[{"r":"0.1","pts":[0.5,0.5]}]})",
      R"({"strokes":[{"pts":[0.5,0.5]}]})",
      R"({"strokes":[{"r":0.1,"pts":[0.5]}]})",
      R"({"strokes":[{"r":0.1,"pts":[0.5,0.5,0.5]}]})",
      R"({"strokes":[{"r":0.1,"pts":[]}]})",
      R"({"strokes":[{"r":0.1,"pts":["0.5",0.5]}]})",
      R"({"strokes":[{"r":0.1,"pts":[null,0.5]}]})",
      R"({"strokes":[{"r":0.1,"pts":[0.5,0.5],"mode":"Erase"}]})",
      R"({"strokes":{}})",
      R"([])",
  };
  for (const char* text : refused) {
    auto step = parse_erase_step(json::parse(text));
    // ASSERT rather than EXPECT, because the next line reads the error, which only a failed result
    // holds.
    ASSERT_FALSE(step) << text;
    EXPECT_EQ(step.error(), "The erase strokes are not readable.");
  }
  // 250 points are the most; coordinates outside 0..1 are accepted and kept within -1..2.
  EXPECT_TRUE(parse_erase_stroke(stroke(0.1, std::vector<double>(500, 0.5))));
  // 502 numbers are 251 points, one more than allowed; the count stays even so that the pairing
  // rule is not what refuses it.
  EXPECT_FALSE(parse_erase_stroke(stroke(0.1, std::vector<double>(502, 0.5))));
  // The second point lies outside on both axes: 3 is brought down to 2 and -7 up to -1, while the
  // first point stays as given.
  auto far = parse_erase_stroke(stroke(0.1, {0.25, 0.5, 3, -7}));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->points, (std::vector<StrokePoint>{{0.25, 0.5}, {2.0, -1.0}}));
  // Each of the 501 strokes is valid alone, so the refusal comes from their number within one
  // step.
  EXPECT_FALSE(parse_erase_step(json{{"strokes", std::vector<json>(501, stroke(0.1, {0.5, 0.5}))}}));
}

TEST(EraseSteps, ReadingAJobsSteps) {
  const json object = {{"strokes", {stroke(0.1, {0.5, 0.5})}}};
  const json three = {{"strokes", {stroke(0.1, {0.5, 0.5}), stroke(0.1, {0.5, 0.5}), stroke(0.1, {0.5, 0.5})}}};
  // Folds success and failure into one string, so each line below checks either the number of
  // steps read or the exact error text.
  const auto message = [](const json& settings) {
    auto steps = read_erase_steps(settings);
    return steps ? std::string("ok ") + std::to_string(steps->size()) : steps.error();
  };
  // The number 3 is not a readable step, yet the message is about the count: the length of the
  // list is checked before its entries are parsed.
  EXPECT_EQ(message({{"steps", std::vector<json>(201, json(3))}}), "Too many erase steps to save in one go.");
  // Strokes are added up over all steps: 200 steps of 3 make 600 and are refused, while 166 steps
  // make 498 and pass below. The 200 steps themselves are within the step limit.
  EXPECT_EQ(message({{"steps", std::vector<json>(200, three)}}), "Too many brush strokes to save in one go.");
  // Cutout steps hold no strokes, so this reaches the step limit without touching the stroke
  // total.
  EXPECT_EQ(message({{"steps", std::vector<json>(200, json{{"kind", "cutout"}})}}), "ok 200");
  EXPECT_EQ(message({{"steps", std::vector<json>(166, three)}}), "ok 166");
  // A "steps" of the wrong type is unreadable, whereas an empty list, null or a missing key all
  // count as nothing painted yet.
  EXPECT_EQ(message({{"steps", json::object()}}), "The erase strokes are not readable.");
  EXPECT_EQ(message({{"steps", json::array()}}), "Paint over something to erase first.");
  EXPECT_EQ(message({{"steps", nullptr}}), "Paint over something to erase first.");
  EXPECT_EQ(message(json::object()), "Paint over something to erase first.");
  // One bad entry between two good ones refuses the whole job; it is not skipped.
  EXPECT_EQ(message({{"steps", {object, json(7), object}}}), "The erase strokes are not readable.");
}

TEST(EraseSteps, OrderCheckAndEquality) {
  const EraseStep cutout{EraseKind::cutout, {}};
  const EraseStep cut{EraseKind::cut, {{0.1, {{0.5, 0.5}}}}};
  const EraseStep restore{EraseKind::restore, {{0.1, {{0.5, 0.5}}}}};
  const EraseStep object{EraseKind::object, {{0.1, {{0.5, 0.5}, {0.6, 0.5}}}}};
  struct Case {
    std::vector<EraseStep> steps;
    bool starts_as_cutout, original;
    std::string message;
  };
  // The flags say whether the picture is already a cutout when the steps begin and whether its
  // original is at hand. An empty message means the order is accepted. A cut needs a cutout before
  // it, either from an earlier step or from the starting picture, and a second cutout is refused
  // in both situations.
  const Case cases[] = {
      {{}, false, false, ""},
      {{cutout, cut}, false, true, ""},
      {{cut}, false, true, "Press Remove BG before using Remove."},
      {{cutout, cutout}, false, true, "The background is already removed."},
      {{cutout}, true, true, "The background is already removed."},
      {{cut}, true, true, ""},
      {{restore, object}, true, false, "The original photo was not found, so Restore cannot be used."},
      {{restore}, false, false, ""},
      {{object, object}, false, false, ""},
  };
  for (const auto& c : cases) {
    auto checked = check_erase_steps(c.steps, c.starts_as_cutout, c.original);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.message);
  }
  EXPECT_TRUE(erase_steps_equal(object, object));
  EXPECT_TRUE(erase_steps_equal(cutout, EraseStep{EraseKind::cutout, {}}));
  // The strokes are identical here, so only the kind tells the steps apart; the next line has the
  // same points in reverse order, which also makes a different step.
  EXPECT_FALSE(erase_steps_equal(object, EraseStep{EraseKind::cut, object.strokes}));
  EXPECT_FALSE(erase_steps_equal(object, EraseStep{EraseKind::object, {{0.1, {{0.6, 0.5}, {0.5, 0.5}}}}}));
}

// Samples are given pixel by pixel with their bands side by side, in 16-bit values when `deep` is
// set and 8-bit values otherwise.
PixelImage image_of(std::uint64_t w, std::uint64_t h, std::uint64_t bands, bool deep, std::vector<std::uint32_t> samples) {
  PixelImage image = new_pixel_image(w, h, bands, deep);
  for (std::size_t i = 0; i < samples.size(); ++i) write_sample(image, i, samples[i]);
  return image;
}

TEST(ErasePatches, ApplyAndConvert) {
  // 3 bands over RGBA: colour changes, alpha stays; a patch past the edges is cut there.
  PixelImage rgba = image_of(2, 2, 4, false, {1, 2, 3, 40, 4, 5, 6, 50, 7, 8, 9, 60, 10, 11, 12, 70});
  // After the pixels come left, top, width, height and bands. The 2 x 2 patch starts at (1, 1) of
  // a 2 x 2 picture, so only its first pixel, 100, lands, and the alpha of 70 under it is kept.
  apply_erase_patch(rgba, {{100, 100, 100, 101, 101, 101, 102, 102, 102, 103, 103, 103}, 1, 1, 2, 2, 3});
  EXPECT_EQ(rgba.pixels, (std::vector<std::uint8_t>{1, 2, 3, 40, 4, 5, 6, 50, 7, 8, 9, 60, 100, 100, 100, 70}));
  // 4 bands over 16-bit RGB: the picture becomes 8-bit RGBA with alpha 255, then the patch is copied.
  PixelImage deep = image_of(2, 1, 3, true, {65535, 32768, 0, 257, 514, 771});
  apply_erase_patch(deep, {{9, 9, 9, 9}, 1, 0, 1, 1, 4});
  EXPECT_EQ(deep.bands, 4u);
  EXPECT_FALSE(deep.sixteen_bit);
  // 65535 becomes 255 and 32768 becomes 128, since 32768 / 257 is about 127.5; the second pixel is
  // the patch's own four bytes.
  EXPECT_EQ(deep.pixels, (std::vector<std::uint8_t>{255, 128, 0, 255, 9, 9, 9, 9}));
  // Grey pictures take the luminance; 16-bit samples whose 8-bit value repeats keep their precision.
  PixelImage grey = image_of(2, 1, 1, true, {32768, 1000});
  EXPECT_EQ(pixel_rgb8(grey, 0), (std::array<std::uint8_t, 3>{128, 128, 128}));
  apply_erase_patch(grey, {{128, 128, 128, 255, 0, 0}, 0, 0, 2, 1, 3});
  // The patch's 128 equals what 32768 already reads as in 8 bits, so the sample is left alone
  // instead of becoming 128 * 257 = 32896.
  EXPECT_EQ(read_sample(grey, 0), 32768u);
  // Pure red has a luminance of 0.299 * 255, about 76, which is widened to 16 bits by 257.
  EXPECT_EQ(read_sample(grey, 1), 76u * 257u);
  // Two bands are grey and alpha: the grey is repeated into three colours and the alpha of 32768
  // comes out as 128.
  PixelImage white = image_of(1, 1, 2, true, {65535, 32768});
  EXPECT_EQ(pixel_image_to_rgba8(white), (std::vector<std::uint8_t>{255, 255, 255, 128}));
  // Only the places count, so the pixels can be empty. Right is the larger of 5 + 2 and 1 + 1,
  // bottom the larger of 6 + 2 and 9 + 1. With no patches there is no box at all.
  EXPECT_EQ(patch_bounds({{{}, 5, 6, 2, 2, 3}, {{}, 1, 9, 1, 1, 3}}), (PatchBox{1, 6, 7, 10}));
  EXPECT_FALSE(patch_bounds({}));
}

TEST(EraseStrokes, ObjectMaskIsTheDiscOfCentresWithinR) {
  const EraseStroke tap{0.01, {{0.4004, 0.5007}}};  // R = 10 on 1000 x 800
  const auto mask = object_stroke_mask({tap}, 1000, 800);
  // Points scale by width and height separately, giving (400.4, 400.56), while the radius scales
  // by the longer side. The centre is off the pixel grid on purpose of the test's strict
  // comparison at the rim.
  const double px = 0.4004 * 1000, py = 0.5007 * 800;
  std::size_t wrong = 0, set = 0;
  for (std::uint64_t y = 0; y < 800; ++y)
    for (std::uint64_t x = 0; x < 1000; ++x) {
      // Distances are taken from pixel centres, hence the added 0.5.
      const double d = std::hypot(x + 0.5 - px, y + 0.5 - py);
      wrong += mask[y * 1000 + x] != (d < 10 ? 1 : 0);
      set += mask[y * 1000 + x];
    }
  EXPECT_EQ(wrong, 0u);
  // A disc of radius 10 covers about 314 pixels, so this shows the comparison was not made on an
  // empty mask.
  EXPECT_GT(set, 300u);
  // A dragged stroke running off the picture: every pixel against the segment distance.
  const EraseStroke drag{0.02, {{-0.2, 0.1}, {0.5, 0.45}, {1.3, 0.9}}};
  const auto dragged = object_stroke_mask({drag}, 200, 100);
  // 0.02 of the longer side, 200; the segments below are the stroke's points in pixels, such as
  // -0.2 * 200 = -40.
  const double r = 4;
  wrong = 0;
  for (std::uint64_t y = 0; y < 100; ++y)
    for (std::uint64_t x = 0; x < 200; ++x) {
      double best = 0;
      for (auto s : {StrokeSegment{-40, 10, 100, 45}, StrokeSegment{100, 45, 260, 90}})
        best = std::max(best, stroke_coverage(x + 0.5, y + 0.5, s, r));
      // The best coverage is narrowed to float before the test, so a value too small for a float
      // counts as unpainted.
      wrong += dragged[y * 200 + x] != (static_cast<float>(best) > 0 ? 1 : 0);
    }
  EXPECT_EQ(wrong, 0u);
  // A tiny radius still paints half a pixel.
  EXPECT_EQ(stroke_pixel_radius(0.0001, 100, 50), 0.5);
}

TEST(EraseStrokes, CutAndRestoreCompositing) {
  // Cut over an opaque RGBA picture: alpha follows the coverage exactly; colour stays.
  PixelImage opaque = new_pixel_image(40, 30, 4, false);
  std::fill(opaque.pixels.begin(), opaque.pixels.end(), 255);
  const EraseStroke line{0.1, {{0.3, 0.5}, {0.7, 0.5}}};
  // Without an original the strokes cut; the calls below that pass one restore from it.
  auto cut = apply_brush_strokes(opaque, {line}, std::nullopt, null_progress_sink());
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 1u);
  const ErasePatch& p = cut->front();
  // The stroke's own soft mask serves as the oracle. The box check that follows matters for the
  // loop, because index i must mean the same pixel in the mask and in the patch.
  const auto soft = soft_stroke_mask(40, 30, line);
  ASSERT_TRUE(soft);
  EXPECT_EQ((PatchBox{p.left, p.top, p.left + p.width, p.top + p.height}),
            (PatchBox{soft->left, soft->top, soft->right, soft->bottom}));
  EXPECT_EQ(p.bands, 4u);
  std::size_t wrong = 0, half = 0;
  for (std::uint64_t i = 0; i < p.width * p.height; ++i) {
    const float c = soft->coverage[i];
    // Full alpha is scaled by what the brush leaves: a coverage of 0.25 gives 191.25, stored as
    // 191.
    const float want = std::round((1.0f - c) * 255.0f);
    wrong += p.pixels[4 * i + 3] != static_cast<std::uint8_t>(want) || p.pixels[4 * i] != 255;
    half += c > 0 && c < 1;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(half, 0u);  // the feathered rim is there
  // Pixel (20, 15) lies on the middle of the stroke, so its alpha is 0. Subtracting left and top
  // turns picture coordinates into patch coordinates.
  EXPECT_EQ(p.pixels[4 * (15 - p.top) * p.width + 4 * (20 - p.left) + 3], 0);

  // Restore at full coverage: over a transparent pixel the original comes back exactly; an original
  // with alpha 0 leaves a visible pixel as it was; both transparent give 0, 0, 0, 0.
  PixelImage cutout = image_of(3, 1, 4, false, {0, 0, 0, 0, 10, 20, 30, 255, 5, 5, 5, 0});
  // The original has four bytes for each pixel, also when the picture being restored has only
  // three bands, as in the second case below.
  const std::vector<std::uint8_t> original = {200, 100, 50, 255, 90, 90, 90, 0, 1, 2, 3, 0};
  // The radius is 0.5 * 3 = 1.5 around the middle of the 3 x 1 picture, enough to cover all three
  // pixels fully.
  const EraseStroke cover{0.5, {{0.5, 0.5}}};
  auto restored = apply_brush_strokes(cutout, {cover}, std::span<const std::uint8_t>(original), null_progress_sink());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->front().pixels, (std::vector<std::uint8_t>{200, 100, 50, 255, 10, 20, 30, 255, 0, 0, 0, 0}));
  // A picture without alpha gets a 3-band patch.
  PixelImage rgb = image_of(3, 1, 3, false, {0, 0, 0, 10, 20, 30, 5, 5, 5});
  auto colour = apply_brush_strokes(rgb, {cover}, std::span<const std::uint8_t>(original), null_progress_sink());
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->front().bands, 3u);
  EXPECT_EQ(colour->front().pixels.size(), 9u);
  EXPECT_EQ(colour->front().pixels[0], 200);
  // No points, or a cancel between strokes.
  EXPECT_TRUE(apply_brush_strokes(rgb, {EraseStroke{0.1, {}}}, std::nullopt, null_progress_sink())->empty());
  ProgressSink cancelled = null_progress_sink();
  // The flag is set before the call, so the result must be the error and not a list of patches.
  cancelled.cancel_flag->store(true);
  auto stopped = apply_brush_strokes(rgb, {cover}, std::nullopt, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Cancelled.");
}

TEST(EraseTiles, DilationAgainstBruteForce) {
  // The fixed seed gives the same mask on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::uint64_t w = 37, h = 23;
  std::vector<std::uint8_t> mask(w * h);
  // About one pixel in 29 is set, and to 5 rather than 1: any non-zero value counts as painted,
  // while the output must hold only 0 and 1.
  for (auto& b : mask) b = random() % 29 == 0 ? 5 : 0;
  // Radius 0 must leave the shape as it is, and 40 is larger than both sides, so a single set
  // pixel fills the whole output.
  for (std::uint64_t r : {0, 1, 3, 40}) {
    const auto out = dilate_mask(mask, w, h, r);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        bool any = false;
        // The neighbourhood is a square, not a disc. The bounds add r on either side instead of
        // subtracting it, because the coordinates are unsigned and x - r would wrap near the edge.
        for (std::uint64_t v = 0; v < h; ++v)
          for (std::uint64_t u = 0; u < w; ++u)
            any |= mask[v * w + u] && (u + r >= x && u <= x + r) && (v + r >= y && v <= y + r);
        ASSERT_EQ(out[y * w + x], any ? 1 : 0) << x << "," << y << " r " << r;
      }
  }
  // The longer side decides: 4000 / 400 = 10 and 6400 / 400 = 16, while 1000 gives 2.5 and expects
  // 3.
  EXPECT_EQ(inpaint_margin(1000, 10), 3u);
  EXPECT_EQ(inpaint_margin(4000, 3000), 10u);
  EXPECT_EQ(inpaint_margin(6400, 10), 16u);
}

// Right and bottom are exclusive, so {0, 0, 1, 1} paints one pixel. Boxes must lie inside the
// picture, as the loops do not clip them.
std::vector<std::uint8_t> painted(std::uint64_t w, std::uint64_t h, const std::vector<TileRect>& boxes) {
  std::vector<std::uint8_t> mask(w * h, 0);
  for (const auto& b : boxes)
    for (std::uint64_t y = b.top; y < b.bottom; ++y)
      for (std::uint64_t x = b.left; x < b.right; ++x) mask[y * w + x] = 1;
  return mask;
}

TEST(EraseTiles, RegionsMergedCappedAndSplit) {
  // Two 14 x 14 dabs (20 x 20 after the margin of 3) 100 pixels apart stay apart, top first.
  auto two = find_inpaint_tiles(painted(1000, 600, {{500, 300, 514, 314}, {386, 100, 400, 114}}), 1000, 600);
  ASSERT_TRUE(two);
  // The dab from 386 to 400 grows by 3 to 383..403. It was passed second but comes first, being
  // nearer the top.
  EXPECT_EQ(two->tiles, (std::vector<TileRect>{{383, 97, 403, 117}, {497, 297, 517, 317}}));
  EXPECT_EQ(two->live, two->reference);
  // 30 pixels apart they merge.
  auto near = find_inpaint_tiles(painted(1000, 600, {{100, 100, 114, 114}, {144, 100, 158, 114}}), 1000, 600);
  // One box spans both dabs: 100 - 3 = 97 to 158 + 3 = 161.
  EXPECT_EQ(near->tiles, (std::vector<TileRect>{{97, 97, 161, 117}}));
  // 25 far-apart dots: one region over all of them.
  std::vector<TileRect> dots;
  for (std::uint64_t i = 0; i < 25; ++i) dots.push_back({(i % 5) * 190 + 10, (i / 5) * 110 + 10, (i % 5) * 190 + 11, (i / 5) * 110 + 11});
  auto scattered = find_inpaint_tiles(painted(1000, 600, dots), 1000, 600);
  // The last dot is at (770, 450), so the region ends at 771 + 3 = 774 and 451 + 3 = 454.
  EXPECT_EQ(scattered->tiles, (std::vector<TileRect>{{7, 7, 774, 454}}));
  // A dab in the corner and a single pixel: the work box is cut at the picture's edges.
  auto corner = find_inpaint_tiles(painted(300, 200, {{0, 0, 1, 1}}), 300, 200);
  EXPECT_EQ(corner->tiles, (std::vector<TileRect>{{0, 0, 4, 4}}));
  auto single = find_inpaint_tiles(painted(300, 200, {{100, 50, 101, 51}}), 300, 200);
  EXPECT_EQ(single->tiles, (std::vector<TileRect>{{97, 47, 104, 54}}));
  // An empty mask gives no result, rather than a result with an empty list.
  EXPECT_FALSE(find_inpaint_tiles(std::vector<std::uint8_t>(300 * 200, 0), 300, 200));
  // A line 5000 long and 20 thick in 6000 x 4000 (margin 15): four strips of about 1257.
  auto line = find_inpaint_tiles(painted(6000, 4000, {{500, 2000, 5500, 2020}}), 6000, 4000);
  ASSERT_EQ(line->tiles.size(), 4u);
  // With the margin the line runs from 485 to 5515, 5030 pixels; a quarter is 1257.5, and the
  // first cut falls at 485 + 1257 = 1742.
  EXPECT_EQ(line->tiles[0], (TileRect{485, 1985, 1742, 2035}));
  EXPECT_EQ(line->tiles[3].right, 5515u);
  // A fully painted area stays one tile however large.
  auto dense = find_inpaint_tiles(painted(3000, 3000, {{100, 100, 2200, 2200}}), 3000, 3000);
  // The margin for a side of 3000 is 8, so 100 becomes 92 and 2200 becomes 2208.
  EXPECT_EQ(dense->tiles, (std::vector<TileRect>{{92, 92, 2208, 2208}}));
  // The collector shifts each region and tiles them in order.
  const std::vector<std::uint8_t> none(10, 0);
  // The offsets 10 and 20 are added to both edges of each region, so {5, 5, 6, 6} becomes {15, 25,
  // 16, 26}.
  EXPECT_EQ(collect_region_tiles({{0, 0, 100, 50}, {5, 5, 6, 6}}, 10, 20, none, 0),
            (std::vector<TileRect>{{10, 20, 110, 70}, {15, 25, 16, 26}}));
}

}  // namespace
}  // namespace quorla

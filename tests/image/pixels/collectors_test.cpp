// Tool input collectors and the cut-out record list, timing lines and source-photo search.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/pixels/collectors.h"
#include "image/pixels/cutouts.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using nlohmann::json;
using namespace quorla::testing;

// Coordinates are clamped to -1..2 rather than refused: 3 becomes 2.0 and -7 becomes -1.0, while
// 0.25, 0.5 and 1 pass unchanged.
TEST(Collectors, StrokePointsPairsAndSegments) {
  auto pts = collect_stroke_points(json::parse("[0.25, 0.5, 3, -7, 1]"));
  ASSERT_TRUE(pts.ok());
  EXPECT_EQ(*pts, (std::vector<double>{0.25, 0.5, 2.0, -1.0, 1.0}));
  // Five values leave one without a partner, so the last is dropped here and the pairing starts
  // from an even count.
  pts->pop_back();
  EXPECT_EQ(collect_point_pairs(*pts), (std::vector<StrokePoint>{{0.25, 0.5}, {2.0, -1.0}}));
  // One element that is not a number fails the whole list, and so does a top-level object. No
  // partial result comes back.
  for (const char* bad : {R"([0.5, "1"])", "[0.5, null]", "[[1]]", "[true]", R"({"a":1})"}) {
    auto r = collect_stroke_points(json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "The erase strokes are not readable.");
  }
  EXPECT_TRUE(collect_stroke_points(json::array())->empty());
  // Segments join neighbouring points, so n points give n - 1 segments: one point gives none,
  // three give two.
  EXPECT_TRUE(collect_stroke_segments({{0, 0}}).empty());
  EXPECT_EQ(collect_stroke_segments({{0, 0}, {1, 1}, {2, 0}}),
            (std::vector<StrokeSegment>{{0, 0, 1, 1}, {1, 1, 2, 0}}));
}

TEST(Collectors, FirstFailureStopsTheCollection) {
  int parsed = 0;
  auto r = collect_until_failure<int>(std::vector<int>{1, 2, 3}, [&](int v) -> Result<int> {
    // Counted before the failure check, so the total includes the failing element: 1 and 2 are
    // parsed, 3 is not.
    ++parsed;
    if (v == 2) return fail("second failed");
    return v;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "second failed");
  EXPECT_EQ(parsed, 2);
}

TEST(Collectors, FoundBoxesAndProfileText) {
  std::vector<OcrWord> words = {{"hi", 10, 20, 30, 40, 0}};
  const auto boxes = collect_found_boxes(std::move(words));
  ASSERT_EQ(boxes.size(), 1u);
  const auto items = collect_found_items_json(boxes, 2.0);
  EXPECT_EQ(json(items), json::parse(R"([{"x":20.0,"y":40.0,"w":60.0,"h":80.0}])"));
  // 1e308 * 10 overflows to infinity, which JSON has no number for. The collector has to store
  // null itself, because the library would keep an infinite number in the value and only print it
  // as null.
  const auto inf = collect_found_items_json({{1e308, 0, 0, 0}}, 10.0);
  EXPECT_TRUE(inf[0]["x"].is_null());
  // The length is given because the first byte is a NUL, which would end a plain C string. Pairs
  // are read high byte first: 00 41 is 0x41 and 01 02 is 0x102. The fifth byte has no partner and
  // gives no value.
  EXPECT_EQ(collect_be_u16_values(std::string("\x00\x41\x01\x02\x03", 5), 2), (std::vector<std::uint16_t>{0x41, 0x102}));
}

TEST(Cutouts, RecordListKeepsOnePerPathAndTheNewest64) {
  std::vector<CutoutRecord> list;
  add_cutout_record(list, {"/p/a.png", 0.1f});
  add_cutout_record(list, {"/p/b.png", 0.2f});
  // Adding a known path replaces its record and moves it to the back, keeping the newest spelling
  // and doubt value.
  add_cutout_record(list, {"/p//./a.png", 0.3f});  // the same path
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back().path, "/p//./a.png");
  EXPECT_EQ(list.back().doubt, 0.3f);
  add_cutout_record(list, {"/p/A.png", 0.4f});  // case matters
  EXPECT_EQ(list.size(), 3u);

  list.clear();
  // The 65th add pushes out the oldest record, /p/0.png, so the list runs from 1 to 64.
  for (int i = 0; i < 65; ++i) add_cutout_record(list, {"/p/" + std::to_string(i) + ".png", float(i)});
  ASSERT_EQ(list.size(), 64u);
  EXPECT_EQ(list.front().path, "/p/1.png");
  EXPECT_EQ(list.back().path, "/p/64.png");
}

TEST(Cutouts, ElapsedTimesAndTheTimingLine) {
  using std::chrono::nanoseconds;
  // The unit is the largest one that gives at least 1, and trailing zeros of the fraction are cut:
  // 340'500'000 ns is 340.5ms, while a single extra nanosecond keeps all nine decimals.
  const std::pair<std::int64_t, const char*> cases[] = {
      {2'000'000'000, "2s"}, {1'250'000'000, "1.25s"}, {340'500'000, "340.5ms"},
      {12'000, "12\u00b5s"},  {800, "800ns"},           {1'000'000'001, "1.000000001s"}};
  for (auto [ns, text] : cases) EXPECT_EQ(format_elapsed(nanoseconds(ns)), text);

  TestHome home;
  ::unsetenv("QUORLA_BG_TIMING");
  ::testing::internal::CaptureStderr();
  log_cutout_timing("encoded", std::chrono::steady_clock::now());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  home.set("QUORLA_BG_TIMING", std::string());
  ::testing::internal::CaptureStderr();
  // The start is put 1250 ms into the past instead of sleeping. The real elapsed time is slightly
  // longer, so only the prefix up to 1.25 can be compared below.
  log_cutout_timing("encoded", std::chrono::steady_clock::now() - std::chrono::milliseconds(1250));
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("bg timing: encoded at 1.25", 0), 0u) << line;
  EXPECT_EQ(line.back(), '\n');
  ::unsetenv("QUORLA_BG_TIMING");
}

TEST(Cutouts, SiblingPhotosNewestFirst) {
  TestHome home;
  const auto dir = home.root() / "pics";
  std::filesystem::create_directories(dir / "cat.png");  // a folder with the right name
  // Only the first two are siblings of "cat": the stem and extension match in any letter case. The
  // others are the cut-out itself, a file that is no image, another stem, and a name with no stem
  // before ".png".
  for (const char* name : {"Cat.PNG", "cat.jpg", "cat (no background).png", "cat.txt", "dog.png", ".png"})
    write_text(dir / name, "x");
  using namespace std::chrono_literals;
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(dir / "Cat.PNG", now - 100s);
  std::filesystem::last_write_time(dir / "cat.jpg", now - 10s);
  auto found = collect_sibling_images(dir, dir / "cat (no background).png", "cat");
  // Directory order is unspecified, so the list is sorted by path before it is compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{dir / "Cat.PNG", dir / "cat.jpg"}));
  found.push_back(dir / "gone.png");  // its time cannot be read: last
  sort_newest_first(found);
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{dir / "cat.jpg", dir / "Cat.PNG", dir / "gone.png"}));
}

}  // namespace
}  // namespace quorla

// The small shared steps: number texts, bitrate steps, keyframe snapping, total-order sorts, the
// settings readers, chapters and the encoder argument groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "av/audio_args.h"
#include "av/ffmpeg.h"
#include "av/settings.h"
#include "av/time_lists.h"

namespace quorla {
namespace {

using nlohmann::json;

// Values are rounded to six decimals, then trailing zeros after the point are removed, while those
// of 100 stay. -0.0000004 rounds to zero and must lose its sign too, and 1e9 is written without an
// exponent.
TEST(Helpers, FormatNumber) {
  for (auto [v, want] : {std::pair{0.5, "0.5"}, {12.0, "12"}, {3.0416666, "3.041667"}, {-0.0, "0"}, {-0.0000004, "0"},
                         {0.1234567, "0.123457"}, {1e9, "1000000000"}, {100.0, "100"}, {-2.25, "-2.25"}})
    EXPECT_EQ(format_number(v), want) << v;
}

// The rate moves to a step allowed for the label, up or down: 100000 becomes 96000 and 300000
// becomes 320000. Each label has its own lowest step, so 1000 gives 32000 for MP3, while negative
// and NaN rates give 8000 for M4A.
TEST(Helpers, PickAudioBitrate) {
  struct Case {
    std::string_view label;
    double rate;
    std::uint64_t want;
  } cases[] = {{"M4A", 100000, 96000}, {"MP3", 36000, 32000}, {"MP3", 300000, 320000}, {"OGG", 5000, 8000},
               {"MP3", 1e7, 320000},   {"MP3", 1000, 32000},  {"M4A", 131000, 128000}, {"M4A", -5, 8000},
               {"M4A", std::nan(""), 8000}};
  for (const auto& c : cases) EXPECT_EQ(pick_audio_bitrate(c.label, c.rate), c.want) << c.label << " " << c.rate;
}

TEST(Helpers, SnapToKeyframes) {
  // Times go back to the keyframe at or before them, but 3.9995 is close enough to 4 to count as
  // reaching it, whereas 3.998 falls back to 2. Negative and NaN times take the first keyframe,
  // and results keep the input order.
  EXPECT_EQ(snap_to_keyframes({3.9995, 3.998, 1, -5, std::nan("")}, {0, 2, 4}), (std::vector<double>{4, 2, 0, 0, 0}));
  // A time before the first keyframe moves forward to it, as there is nothing earlier.
  EXPECT_EQ(snap_to_keyframes({0.2, 5}, {0.5, 3}), (std::vector<double>{0.5, 3}));
  EXPECT_EQ(snap_to_keyframes({7}, {}), (std::vector<double>{0}));
}

TEST(Helpers, TotalOrderSorts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v = {2, nan, 0.0, -0.0, -1, -nan};
  // Plain less-than gives no valid ordering once NaN is present, so the sort uses a total order:
  // negative NaN, numbers with -0 before +0, then positive NaN. The checks read sign bits because
  // -0 and +0 compare equal.
  sort_f64_slice(v);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -1);
  EXPECT_TRUE(std::signbit(v[2]) && v[2] == 0);
  EXPECT_TRUE(!std::signbit(v[3]) && v[3] == 0);
  EXPECT_EQ(v[4], 2);
  EXPECT_TRUE(std::isnan(v[5]) && !std::signbit(v[5]));
  std::vector<std::pair<double, double>> ranges = {{5, 6}, {1, 9}, {5, 2}};
  sort_ranges_by_start(ranges);
  // Only the start is compared, and ties keep their input order, so {5, 6} stays ahead of {5, 2}.
  EXPECT_EQ(ranges, (std::vector<std::pair<double, double>>{{1, 9}, {5, 6}, {5, 2}}));
}

TEST(Helpers, NumberSettingAndPoints) {
  json s = {{"a", 5}, {"b", 5.0}, {"c", -5}, {"d", "5"}, {"e", nullptr}};
  EXPECT_EQ(*read_number_setting(s, "a", 1, 0, 10), 5);
  EXPECT_EQ(*read_number_setting(s, "b", 1, 0, 3), 3);
  EXPECT_EQ(*read_number_setting(s, "c", 1, 0, 10), 0);
  // Null and missing settings return the default as it is, without clamping: 99 and -7 both lie
  // outside 0 to 10.
  EXPECT_EQ(*read_number_setting(s, "e", 99, 0, 10), 99);
  EXPECT_EQ(*read_number_setting(s, "missing", -7, 0, 10), -7);
  // Settings that are not an object also yield the default.
  EXPECT_EQ(*read_number_setting(json(true), "a", 2, 0, 10), 2);
  // Numeric text is not converted; it is an error that names the setting.
  auto text = read_number_setting(s, "d", 1, 0, 10);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "The setting d must be a number.");

  auto points = [](const json& settings) { return collect_points_setting(*read_list_setting(settings, "points"), 60); };
  // Points are clamped to 0 to 60 but not sorted.
  EXPECT_EQ(*points({{"points", {-4, 1e9, 2.5}}}), (std::vector<double>{0, 60, 2.5}));
  // One bad entry fails the whole list instead of being skipped.
  auto bad = points({{"points", {1, "x", 3}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "The setting points must be a number.");
  EXPECT_TRUE(points({{"points", nullptr}})->empty());
}

TEST(Helpers, OtherReaders) {
  json s = {{"on", true}, {"word", "cut"}, {"Word", "Keep"}, {"blank", ""}, {"n", 3},
            {"colour", " #00ff00 "}, {"bad", "#0f0"}, {"list", json::array()}, {"obj", json::object()}};
  EXPECT_EQ(*read_on_off_setting(s, "on", false), true);
  EXPECT_EQ(*read_on_off_setting(s, "missing", true), true);
  EXPECT_EQ(read_on_off_setting(s, "n", true).error(), "The setting n must be on or off.");
  EXPECT_EQ(*read_choice_setting(s, "word", "keep", {"keep", "cut"}), "cut");
  // Choices match by exact letter case, and the error quotes the value received.
  EXPECT_EQ(read_choice_setting(s, "Word", "keep", {"keep", "cut"}).error(), "Unknown Word \"Keep\".");
  // An empty string counts as a given value, so the default does not apply.
  EXPECT_EQ(read_choice_setting(s, "blank", "keep", {"keep"}).error(), "Unknown blank \"\".");
  EXPECT_EQ(read_choice_setting(s, "n", "keep", {"keep"}).error(), "The setting n is not valid.");
  EXPECT_EQ(*read_colour_setting(s, "colour", "#000000"), "0x00FF00");
  // The default goes through the same conversion as a given colour, which yields uppercase digits
  // after 0x.
  EXPECT_EQ(*read_colour_setting(s, "missing", "#ff7a45"), "0xFF7A45");
  EXPECT_EQ(read_colour_setting(s, "bad", "#000000").error(), "The colour \"#0f0\" is not valid.");
  EXPECT_EQ(read_colour_setting(s, "n", "#000000").error(), "The colour n is not valid.");
  EXPECT_EQ(parse_hex_colour("#00ff0g"), std::nullopt);
  EXPECT_TRUE(read_list_setting(s, "list")->empty());
  EXPECT_EQ(read_list_setting(s, "obj").error(), "The setting obj must be a list.");
  // The limit is inclusive: 500 items pass and 501 fail.
  EXPECT_EQ(read_list_setting(json{{"l", json(std::vector<int>(500, 1))}}, "l")->size(), 500u);
  EXPECT_EQ(read_list_setting(json{{"l", json(std::vector<int>(501, 1))}}, "l").error(), "Too many items in l.");
}

TEST(Helpers, Chapters) {
  json chapters = {{{"start_time", "1.5"}, {"end_time", "4"}, {"tags", {{"title", "One"}}}},
                   {{"end_time", "9"}},
                   {{"start_time", 4}, {"end_time", "9"}},
                   {{"start_time", "4"}, {"end_time", "9"}, {"tags", {{"title", 3}}}}};
  // The offset of 0.5 is subtracted from both times, turning 1.5 to 4 into 1.0 to 3.5. Entries
  // with a missing start or one that is a number instead of text are dropped, while a title that
  // is not text only becomes empty.
  auto got = collect_chapters(&chapters, 0.5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "One");
  EXPECT_EQ(got[0].start, 1.0);
  EXPECT_EQ(got[0].end, 3.5);
  EXPECT_EQ(got[1].title, "");
  json object = json::object();
  EXPECT_TRUE(collect_chapters(&object, 0).empty());
  EXPECT_TRUE(collect_chapters(nullptr, 0).empty());
  // Source channel 0 feeds both outputs; index 2 is out of range for two channels and gives no
  // terms.
  EXPECT_EQ(pan_channel_terms(0, 2), (std::vector<std::string>{"c0=c0", "c1=c0"}));
  EXPECT_TRUE(pan_channel_terms(2, 2).empty());
}

TEST(Helpers, EncoderGroupsAndForcedFailures) {
  // The rate ceiling and buffer are twice the bitrate here; the mpeg4 arguments leave out those
  // and the preset.
  EXPECT_EQ(build_video_encoder_args("libx264", 1000, 30),
            (std::vector<std::string>{"-c:v", "libx264", "-preset", "fast", "-b:v", "1000", "-maxrate", "2000",
                                      "-bufsize", "2000", "-g", "30"}));
  EXPECT_EQ(build_video_encoder_args("mpeg4", 5, 12), (std::vector<std::string>{"-c:v", "mpeg4", "-b:v", "5", "-g", "12"}));
  ::setenv("QUORLA_AV_BREAK", " h264_nvenc , libx264,", 1);
  // The variable is a comma-separated list in which spaces around names are ignored but letter
  // case counts.
  EXPECT_TRUE(is_forced_failure("libx264"));
  EXPECT_TRUE(is_forced_failure("h264_nvenc"));
  EXPECT_FALSE(is_forced_failure("mpeg4"));
  EXPECT_FALSE(is_forced_failure("LIBX264"));
  ::unsetenv("QUORLA_AV_BREAK");
  // The variable is read again on each call, so unsetting it takes effect at once and later tests
  // are not affected.
  EXPECT_FALSE(is_forced_failure("libx264"));
  // RGB output asks for full range and YUV output for limited range, even for yuvj420p.
  EXPECT_EQ(choose_tonemap_filter("rgb24").find("r=pc,format=rgb24") != std::string::npos, true);
  EXPECT_EQ(choose_tonemap_filter("yuvj420p").find("r=tv,format=yuvj420p") != std::string::npos, true);
}

}  // namespace
}  // namespace quorla

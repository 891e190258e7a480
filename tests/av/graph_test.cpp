// The pure pieces of the video tools: graphs, the tempo chain, the even crop, time mapping through
// kept segments, SubRip and chapter texts, split points and padded names.
#include <gtest/gtest.h>

#include <limits>

#include "av/graph.h"
#include "av/tools.h"
#include "av/video_tools.h"

namespace quorla {
namespace {

// Removing seconds 2 to 3 splits each stream into a head and a tail, and resets each part's
// timestamps to zero so that the two join without a gap. The audio parts each keep 0.005 s more at
// the cut, ending at 2.005 and starting at 2.995. The 0.01 s crossfade uses up exactly that
// overlap, so sound and picture both lose one second and stay in step.
TEST(Graphs, CutOutGraphs) {
  auto [video, audio] = build_cut_out_graphs(2, 3);
  EXPECT_EQ(video,
            "split[cx][cy];[cx]trim=end=2,setpts=PTS-STARTPTS[c0];[cy]trim=start=3,setpts=PTS-STARTPTS[c1];[c0][c1]"
            "concat=n=2:v=1:a=0");
  EXPECT_EQ(audio,
            "asplit[dx][dy];[dx]atrim=end=2.005,asetpts=PTS-STARTPTS[d0];[dy]atrim=start=2.995,asetpts=PTS-STARTPTS[d1];"
            "[d0][d1]acrossfade=d=0.01:c1=tri:c2=tri");
  // With the cut ending at 0.004, the extra 0.005 s would put the audio start at -0.001, so it is
  // held at 0.
  EXPECT_NE(build_cut_out_graphs(0, 0.004).second.find("atrim=start=0,"), std::string::npos);
}

// Each stage stays between 0.5 and 2, and a chain has at most two stages. A speed of 3 takes a
// full 2 first and leaves 1.5, while 9 and 0.1 end up at the overall limits of 4 and 0.25.
TEST(Graphs, AtempoChain) {
  for (auto [speed, want] : {std::pair{3.0, "atempo=2,atempo=1.5"}, {4.0, "atempo=2,atempo=2"}, {2.0, "atempo=2"},
                             {0.3, "atempo=0.5,atempo=0.6"}, {0.25, "atempo=0.5,atempo=0.5"}, {9.0, "atempo=2,atempo=2"},
                             {0.1, "atempo=0.5,atempo=0.5"}, {1.5, "atempo=1.5"}})
    EXPECT_EQ(build_atempo_chain(speed), want) << speed;
}

// Positions and sizes drop to even numbers, and a side is at least 16 where the frame allows it.
// In the third row x starts at the right edge, so it moves back to 1904 to leave room for 16
// pixels. The frame of 10 by 8 is smaller than that minimum and is used whole.
TEST(Graphs, EvenCrop) {
  struct Case {
    double x, y, w, h;
    std::uint32_t width, height;
    CropBox want;
  } cases[] = {
      {101, 51, 31, 7, 1920, 1080, {100, 50, 30, 16}},
      {101, 51, 31, 7, 160, 120, {100, 50, 30, 16}},
      {1920, 0, 1920, 1080, 1920, 1080, {1904, 0, 16, 1080}},
      {5, 0, 3, 8, 10, 8, {0, 0, 10, 8}},
      {0, 0, 1921, 1081, 1921, 1081, {0, 0, 1920, 1080}},
      {-7, -1, 1e12, 40, 640, 480, {0, 0, 640, 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(even_crop(c.x, c.y, c.w, c.h, c.width, c.height), c.want) << c.x << " " << c.width;
}

TEST(Graphs, TimesThroughSegments) {
  auto pieces = [](std::vector<std::pair<double, double>> ranges, std::vector<std::pair<double, double>> segments,
                   double speed) {
    std::vector<std::pair<double, double>> out;
    for (const auto& p : map_times_through_segments(ranges, segments, speed)) out.emplace_back(p.start, p.end);
    return out;
  };
  using Pairs = std::vector<std::pair<double, double>>;
  // The range keeps 5 to 10 from the first segment and 15 to 20 from the second. The latter lands
  // at 10 to 15 once the gap is gone, and touching pieces merge into one.
  EXPECT_EQ(pieces({{5, 20}}, {{0, 10}, {15, 30}}, 1), (Pairs{{5, 15}}));
  // The largest double serves as an open end, and output times are divided by the speed.
  EXPECT_EQ(pieces({{10, 20}}, {{0, std::numeric_limits<double>::max()}}, 2), (Pairs{{5, 10}}));
  // Only 0.005 s of this range survives the cut, which is too short to keep.
  EXPECT_TRUE(pieces({{9.995, 12}}, {{0, 10}}, 1).empty());
  EXPECT_TRUE(pieces({{11, 14}}, {{0, 10}, {15, 30}}, 1).empty());
  // The part from 12 to 15 lies in the gap, so the second range begins where the second segment
  // lands, at 10.
  EXPECT_EQ(pieces({{1, 2}, {12, 20}}, {{0, 10}, {15, 30}}, 1), (Pairs{{1, 2}, {10, 15}}));
}

TEST(Graphs, SubRipTexts) {
  EXPECT_EQ(parse_srt_time("1:2:3"), 3723.0);
  EXPECT_EQ(parse_srt_time(" 00:00:01,500 "), 1.5);
  // Hours are required: two fields are refused rather than read as minutes and seconds.
  EXPECT_FALSE(parse_srt_time("01:02,500").has_value());
  EXPECT_FALSE(parse_srt_time("a:b:c").has_value());
  // The second cue is dropped because its times lack hours, without failing the whole text.
  // Carriage returns do not reach the cue text.
  auto cues = parse_srt_cues("1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\nWorld\r\n\r\n2\r\n01:02,500 --> 01:03,000\r\nskip\r\n");
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "Hello\nWorld");
  EXPECT_EQ(cues[0].start, 1.0);
  EXPECT_EQ(cues[0].end, 2.5);
  EXPECT_EQ(format_srt_time(3725.5), "01:02:05,500");
  EXPECT_EQ(format_srt_time(-3), "00:00:00,000");
  // The hours field grows beyond two digits instead of wrapping.
  EXPECT_EQ(format_srt_time(360000), "100:00:00,000");
  EXPECT_EQ(format_srt_cues({{"A", 0.5, 1}, {"B", 2, 3}}), "1\n00:00:00,500 --> 00:00:01,000\nA\n\n2\n00:00:02,000 --> 00:00:03,000\nB\n\n");
  EXPECT_EQ(format_srt_cues({}), "");
}

TEST(Graphs, ChapterText) {
  EXPECT_EQ(escape_ffmetadata("a=b;#1\\\nz"), "a\\=b\\;\\#1\\\\\\\nz");
  // Times are written in whole milliseconds, so 1234.5 rounds up to 1235.
  EXPECT_EQ(format_ffmetadata_chapters({{"One", 1.2345, 2}}),
            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1235\nEND=2000\ntitle=One\n");
}

TEST(VideoToolParts, PiecesPointsNamesAndTimes) {
  // Points come back sorted. 1.05 is too close to 1, 0.05 and 9.95 are too close to the ends of
  // the 10 s length, and NaN is discarded.
  EXPECT_EQ(sanitize_split_points({3, 1, 1.05, 0.05, 9.95, std::nan(""), 5}, 10), (std::vector<double>{1, 3, 5}));
  using Segs = std::vector<std::pair<double, double>>;
  // Points are on the same timeline as the kept ranges, so 2.5 falls in the gap and splits
  // nothing.
  EXPECT_EQ(trim_pieces({{0, 2}, {3, 10}}, {1, 2.5, 4}), (Segs{{0, 1}, {1, 2}, {3, 4}, {4, 10}}));
  EXPECT_EQ(trim_pieces({{0, 10}}, {}), (Segs{{0, 10}}));
  EXPECT_EQ(snap_to_frame_start(0.41, {0, 0.04, 0.4, 0.44}), 0.4);
  // Half a millisecond short of a frame start counts as that frame, not the earlier one at 0.4.
  EXPECT_EQ(snap_to_frame_start(0.4395, {0, 0.04, 0.4, 0.44}), 0.44);
  // The index counts from zero but the name from one, and the total of 12 sets the padding to two
  // digits.
  EXPECT_EQ(format_padded_number("clip", 0, 12, "png"), "clip 01.png");
  EXPECT_EQ(format_padded_number("clip", 9, 9, "jpg"), "clip 10.jpg");
  EXPECT_EQ(format_padded_number("clip", 0, 0, "mp4"), "clip 1.mp4");
  EXPECT_EQ(format_seconds_2dp(65.304), "1m05.30s");
  EXPECT_EQ(format_seconds_2dp(0), "0m00.00s");
  // Minutes are not carried over into hours.
  EXPECT_EQ(format_seconds_2dp(3600), "60m00.00s");
  EXPECT_EQ(media_output_suffix("Trim"), " trimmed");
  // A tool name without its own suffix falls back to this one.
  EXPECT_EQ(media_output_suffix("Anything"), " edited");
  // The extension matches in any letter case; the result pairs the format label with the
  // lowercased extension.
  EXPECT_EQ(video_label_of_file("a/clip.M4V")->first, "MP4");
  EXPECT_EQ(video_label_of_file("a/clip.M4V")->second, "m4v");
  EXPECT_EQ(audio_label_of_file("x.AIF")->first, "AIFF");
  EXPECT_EQ(video_label_of_file("x.mpg").error(), "Quorla cannot edit this kind of video.");
}

}  // namespace
}  // namespace quorla

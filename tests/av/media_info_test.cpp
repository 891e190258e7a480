// Reading ffprobe's report: numbers written as text, fields of the wrong type, the container's
// duration taken from the streams, rates, rotation, covers, Dolby Vision and tag order.
#include <gtest/gtest.h>

#include "av/media_info.h"

namespace quorla {
namespace {

using nlohmann::json;

// Sends the report through the same text entry that ffprobe's output takes. A refused report is
// recorded as a failure but does not end the test: the default MediaInfo handed back keeps the
// caller's later checks from reading a value that is not there.
MediaInfo parse(const json& report) {
  auto info = parse_ffprobe_json(report.dump());
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
  return info.ok() ? *info : MediaInfo{};
}

// Gives the stream a report of its own, without a format section, so a check on one field depends
// on nothing else. An empty result falls back to a default stream, because front() on an empty
// vector is undefined.
MediaStream one_stream(const json& stream) {
  auto info = parse({{"streams", json::array({stream})}});
  return info.streams.empty() ? MediaStream{} : info.streams.front();
}

TEST(MediaInfo, ContainerDurationFallsBackToTheLongestStream) {
  struct Case {
    json format_duration;
    json stream_durations;
    std::optional<double> want;
  } cases[] = {
      {"N/A", {"12.5", "13.0"}, 13.0},
      {"N/A", json::array(), std::nullopt},
      {"N/A", {"0", "-3"}, std::nullopt},
      {"7.25", {"20"}, 7.25},
      {" 8 ", {}, 8.0},
      {"0", {"nan", "4"}, 4.0},
  };
  // A positive container duration wins even over a longer stream (7.25 against 20). Otherwise the
  // longest usable stream counts, and "0", "-3" and "nan" are passed over, so the last row gives
  // 4. The empty braces of the " 8 " row make a null json, over which the inner loop runs zero
  // times.
  for (const auto& c : cases) {
    json streams = json::array();
    for (const auto& d : c.stream_durations) streams.push_back({{"duration", d}});
    auto info = parse({{"format", {{"duration", c.format_duration}}}, {"streams", streams}});
    EXPECT_EQ(info.duration, c.want) << c.format_duration << " " << c.stream_durations;
  }
}

TEST(MediaInfo, NumbersAsTextOrNumberAndSaturatingIntegers) {
  EXPECT_EQ(one_stream({{"width", 1920}}).width, 1920u);
  EXPECT_EQ(one_stream({{"width", "1920"}}).width, 1920u);
  // An unsigned field is clamped at both ends instead of wrapping: -5 becomes 0, and 1e20 becomes
  // 4294967295, the largest 32-bit value.
  EXPECT_EQ(one_stream({{"width", -5}}).width, 0u);
  EXPECT_EQ(one_stream({{"width", "wide"}}).width, 0u);
  EXPECT_EQ(one_stream({{"width", 1e20}}).width, 4294967295u);
  EXPECT_EQ(one_stream({{"sample_rate", "44100"}}).sample_rate, 44100u);
  // A bit rate of 0 reads as unknown, not as a rate, while a width of 0 stays a plain 0.
  EXPECT_FALSE(one_stream({{"bit_rate", 0}}).bit_rate.has_value());
  EXPECT_EQ(one_stream({{"bit_rate", "128000"}}).bit_rate, 128000u);
  // The raw sample size wins whenever it is present, even as "0"; bits_per_sample is read only in
  // its absence.
  EXPECT_EQ(one_stream({{"bits_per_raw_sample", "0"}, {"bits_per_sample", 16}}).bits_per_sample, 0u);
  EXPECT_EQ(one_stream({{"bits_per_sample", 16}}).bits_per_sample, 16u);
  EXPECT_EQ(one_stream({{"start_time", "-0.5"}}).start_time, -0.5);
  EXPECT_FALSE(one_stream({{"start_time", "inf"}}).start_time.has_value());
  // Wrong types never fail the parse.
  auto odd = one_stream({{"codec_type", 7}, {"width", true}, {"tags", "x"}, {"side_data_list", 3}});
  EXPECT_EQ(odd.codec_type, "");
  EXPECT_EQ(odd.width, 0u);
}

TEST(MediaInfo, FrameRates) {
  EXPECT_DOUBLE_EQ(parse_frame_rate("30000/1001"), 30000.0 / 1001.0);
  EXPECT_EQ(parse_frame_rate("25/1"), 25);
  EXPECT_EQ(parse_frame_rate("0/0"), 0);
  EXPECT_EQ(parse_frame_rate("N/A"), 0);
  EXPECT_EQ(parse_frame_rate("24"), 24);
  // Spaces are refused here, though the container duration " 8 " above is accepted; a rate given
  // as a JSON number also reads as 0.
  EXPECT_EQ(parse_frame_rate(" 24/1"), 0);
  EXPECT_EQ(parse_frame_rate(24), 0);
  // An average of 0/0 counts as no rate, so the other field decides. A positive average does not
  // always win either: 1000/1 gives way to 90000/1.
  EXPECT_EQ(one_stream({{"avg_frame_rate", "0/0"}, {"r_frame_rate", "25/1"}}).frame_rate, 25);
  EXPECT_EQ(one_stream({{"avg_frame_rate", "1000/1"}, {"r_frame_rate", "90000/1"}}).frame_rate, 90000);
}

TEST(MediaInfo, RotationDolbyVisionAndCovers) {
  // In these nested braces the innermost pair is key and value, the next one the object, the outer
  // one the array of side data.
  EXPECT_EQ(one_stream({{"side_data_list", {{{"rotation", -90}}}}}).rotation, -90);
  // An unreadable rotation does not end the search: "x" is skipped, and 89.5 from the next entry
  // is rounded to 90.
  EXPECT_EQ(one_stream({{"side_data_list", {{{"rotation", "x"}}, {{"rotation", 89.5}}}}}).rotation, 90);
  EXPECT_TRUE(one_stream({{"side_data_list", {{{"side_data_type", "DOVI configuration record"}}}}}).dolby_vision);
  EXPECT_FALSE(one_stream({{"side_data_list", {{{"side_data_type", "dovi"}}}}}).dolby_vision);

  // Stream 0 is a cover picture and stream 1 has no channels, so taking the first stream of each
  // type would give the wrong answer twice.
  auto info = parse({{"streams",
                      {{{"index", 0}, {"codec_type", "video"}, {"codec_name", "mjpeg"}, {"disposition", {{"attached_pic", 1}}}},
                       {{"index", 1}, {"codec_type", "audio"}, {"channels", 0}},
                       {{"index", 2}, {"codec_type", "audio"}, {"channels", 2}},
                       {{"index", 3}, {"codec_type", "video"}, {"codec_name", "h264"}, {"color_transfer", "bt709"}}}}});
  ASSERT_NE(find_video_stream(info), nullptr);
  EXPECT_EQ(find_video_stream(info)->index, 3u);
  ASSERT_NE(find_cover_art_stream(info), nullptr);
  EXPECT_EQ(find_cover_art_stream(info)->index, 0u);
  auto sounds = list_audio_streams(info);
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0]->index, 2u);
  EXPECT_FALSE(is_hdr(info.streams[3]));
  info.streams[3].dolby_vision = true;
  EXPECT_TRUE(is_hdr(info.streams[3]));
}

TEST(MediaInfo, TagsInKeyByteOrder) {
  // Order follows the keys as written, where "TITLE" sorts before "artist" because capitals have
  // lower byte values. Lowercasing happens without a new sort, or "artist" would come first. The
  // number under "track" is dropped, since only text values are kept.
  json tags = {{"artist", "B"}, {"TITLE", "A"}, {"track", 3}};
  EXPECT_EQ(collect_media_tags(tags), (TagList{{"title", "A"}, {"artist", "B"}}));
  EXPECT_EQ(collect_string_tags(tags), (TagList{{"TITLE", "A"}, {"artist", "B"}}));
  // Each array element gives a row, even the bare 7, so rows stay in step with the streams. An
  // index written as text reads as 0.
  json streams = {{{"codec_type", "audio"}, {"index", 2}, {"tags", {{"language", "eng"}}}}, {{"index", "5"}}, 7};
  auto rows = collect_stream_tag_rows(&streams);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].index, 2u);
  EXPECT_EQ(rows[1].index, 0u);
  EXPECT_EQ(rows[0].tags, (TagList{{"language", "eng"}}));
}

TEST(MediaInfo, StartDelayAndTimeline) {
  auto with = [](json video_start, double container_start, double duration) {
    json v = {{"codec_type", "video"}};
    if (!video_start.is_null()) v["start_time"] = video_start;
    return parse({{"format", {{"start_time", std::to_string(container_start)}, {"duration", std::to_string(duration)}}},
                  {"streams", {v}}});
  };
  // The delay is the video's start less the container's, held between 0 and 10 seconds: 2.5 - 0.5
  // = 2, 12.5 - 0.5 = 12 is cut to 10, and 0.1 - 0.5 is raised to 0.
  EXPECT_DOUBLE_EQ(video_start_delay(with("2.5", 0.5, 60)), 2.0);
  EXPECT_DOUBLE_EQ(video_start_delay(with("12.5", 0.5, 60)), 10.0);
  EXPECT_DOUBLE_EQ(video_start_delay(with("0.1", 0.5, 60)), 0.0);
  EXPECT_DOUBLE_EQ(video_start_delay(with(nullptr, 0.5, 60)), 0.0);
  // The timeline is the duration less that delay, 60 - 2 = 58, and never below zero: 1 - 3 gives
  // 0.
  EXPECT_EQ(timeline_duration(with("2", 0, 60)), 58.0);
  EXPECT_EQ(timeline_duration(with("3", 0, 1)), 0.0);
}

TEST(MediaInfo, BadReports) {
  auto empty = parse_ffprobe_json("");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().starts_with("This file could not be read.\nffprobe json: ")) << empty.error();
  EXPECT_FALSE(parse_ffprobe_json("{} x").ok());
  // Valid JSON with the wrong root is not an error: it yields a report with no streams and default
  // fields.
  auto array_root = parse_ffprobe_json("[1,2]");
  ASSERT_TRUE(array_root.ok());
  EXPECT_TRUE(array_root->streams.empty());
  EXPECT_EQ(array_root->start_time, 0);
  // A stream that is not an object still counts, with every field at its default.
  auto odd = parse_ffprobe_json(R"({"streams":[3,{"index":1}]})");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->streams.size(), 2u);
}

TEST(MediaInfo, DecimalText) {
  EXPECT_EQ(parse_decimal("+1.5e1"), 15.0);
  // Infinity and NaN are parsed as values here, so a reader of a field has to reject them itself,
  // as the "inf" start time and the "nan" duration above are.
  EXPECT_TRUE(std::isinf(*parse_decimal("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
  EXPECT_FALSE(parse_decimal("30/1").has_value());
  EXPECT_FALSE(parse_decimal("0x10").has_value());
  EXPECT_FALSE(parse_decimal("").has_value());
}

}  // namespace
}  // namespace quorla

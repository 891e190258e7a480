// Redact, Visualize, Compress with settings and Join: the graphs and readers as tables, and each tool
// end to end through the developer driver, its output read back with ffprobe and bare ffmpeg runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include "av/audio_args.h"
#include "av/av_test_util.h"
#include "av/compress.h"
#include "av/join.h"
#include "av/redact.h"
#include "av/tools.h"
#include "av/visualize.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// A solid box is a single drawbox, chained to the next step with a comma. A blurred one splits the
// picture into a base (m) and a copy (c), cuts the box out of the copy, blurs it, and lays it back
// at the same corner (o) for its time only. The labels carry the box's number among the blurred
// ones, so the blur after a solid box still starts at m0.
TEST(MoreToolParts, RedactGraph) {
  EXPECT_EQ(build_redact_graph({{"0x000000", 0, 1000000000, 10, 20, 100, 50, false},
                                {"0x000000", 1.5, 4, 200, 100, 120, 60, true}}),
            "drawbox=x=10:y=20:w=100:h=50:color=0x000000@1:t=fill:enable='between(t,0,1000000000)',split[m0][c0];"
            "[c0]crop=120:60:200:100,pixelize=w=10:h=10,gblur=sigma=5[o0];"
            "[m0][o0]overlay=200:100:enable='between(t,1.5,4)'");
  // A small blurred box keeps the smallest block; a second one is labelled on from the first.
  EXPECT_EQ(build_redact_graph({{"0x000000", 0, 1, 0, 0, 4, 4, true}, {"0x000000", 0, 1, 8, 8, 4, 4, true}}),
            "split[m0][c0];[c0]crop=4:4:0:0,pixelize=w=8:h=8,gblur=sigma=4[o0];"
            "[m0][o0]overlay=0:0:enable='between(t,0,1)',split[m1][c1];[c1]crop=4:4:8:8,pixelize=w=8:h=8,gblur=sigma=4[o1];"
            "[m1][o1]overlay=8:8:enable='between(t,0,1)'");
  // ffmpeg's "null" filter passes the picture through, so an empty list still gives a valid graph.
  EXPECT_EQ(build_redact_graph({}), "null");
}

TEST(MoreToolParts, VisualizerGraphs) {
  // The tile filter keeps a sliding window: 60 columns with 59 overlapping move on by one column a
  // frame. At 30 frames a second the window holds 2 seconds, so moving the timestamps back by 1
  // second puts the sound being heard in the middle. The trim then drops what falls before 0, and
  // the second of apad at the end makes up for it, so the picture lasts as long as the sound. The
  // columns cover 28 * 60 = 1680 of the 1920 pixels.
  EXPECT_EQ(build_visualizer_graph("wave", 1920, 1080, "0xFF7A45", "0x101014", 48000),
            "[0:a:0]aformat=channel_layouts=mono,apad=pad_dur=1,showwaves=s=28x432:mode=cline:rate=30:scale=sqrt:"
            "draw=full:colors=0xFF7A45,tile=60x1:overlap=59:init_padding=59:color=black@0,setpts=N*1/30/TB-1/TB,"
            "trim=start=0,setpts=PTS-STARTPTS,format=rgba[w];color=c=0x101014:s=1920x1080:r=30[bg];"
            "[bg][w]overlay=(W-w)/2:(H-h)/2:shortest=1,format=yuv420p[v]");
  // Each bar is one column of 2000 samples, stretched to 25 pixels and padded to 36, so 48 bars
  // take 48 * 36 = 1728 pixels. 48000 / 2000 is 24 bars a second, and 48 of them again span 2
  // seconds, which the same shift of 1 second centres. Bars come at 24 a second, hence the fps=30
  // before the overlay.
  EXPECT_EQ(build_visualizer_graph("bars", 1920, 1080, "0xFF7A45", "0x101014", 48000),
            "[0:a:0]aformat=channel_layouts=mono,apad=pad_dur=1,showwaves=s=1x432:mode=cline:n=2000:scale=sqrt:"
            "draw=full:colors=0xFF7A45,scale=25:432:flags=neighbor,pad=36:432:5:0:color=black@0,tile=48x1:"
            "overlap=47:init_padding=47:color=black@0,setpts=N*2000/48000/TB-1/TB,trim=start=0,"
            "setpts=PTS-STARTPTS,fps=30,format=rgba[w];color=c=0x101014:s=1920x1080:r=30[bg];"
            "[bg][w]overlay=(W-w)/2:(H-h)/2:shortest=1,format=yuv420p[v]");
  // The samples per bar follow the sample rate to keep 24 bars a second: 44100 / 24 = 1837.5,
  // rounded to 1838. The same number must stand in setpts, or the bars would drift from the sound.
  EXPECT_NE(build_visualizer_graph("bars", 1920, 1080, "0xFF7A45", "0x101014", 44100).find("setpts=N*1838/44100/TB"),
            std::string::npos);
  // In a tall picture the columns narrow to fit: 16 * 60 = 960 of 1080 pixels.
  EXPECT_NE(build_visualizer_graph("wave", 1080, 1920, "0xFF7A45", "0x101014", 48000).find("showwaves=s=16x540:"),
            std::string::npos);
  // The still needs one picture, so the background runs at one frame a second for one second, and
  // the wave is drawn whole instead of through a window.
  EXPECT_EQ(build_waveform_still_graph(1920, 1080, "0xFF7A45", "0x101014"),
            "[0:a:0]aformat=channel_layouts=mono,showwavespic=s=1728x432:scale=sqrt:draw=full:colors=0xFF7A45[w];"
            "color=c=0x101014:s=1920x1080:r=1:d=1[bg];[bg][w]overlay=(W-w)/2:(H-h)/2,format=rgb24[v]");
}

TEST(MoreToolParts, CompressTargetsAndSnapping) {
  // The source is 10000000 bytes. A mode without a value means half of it, 5000000. Small requests
  // are raised to a floor: 5 percent gives 1000000, a tenth of the source, and a size of 100 gives
  // 10000. Fractions of a byte are cut off. No target, a null one and the mode "none" all mean
  // that no size is aimed at, which is not an error.
  struct Case {
    json settings;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {json(), std::nullopt},
      {{{"target", nullptr}}, std::nullopt},
      {{{"target", {{"mode", "none"}}}}, std::nullopt},
      {{{"target", {{"mode", "percent"}}}}, 5000000},
      {{{"target", {{"mode", "percent"}, {"value", 5}}}}, 1000000},
      {{{"target", {{"mode", "size"}, {"value", 100}}}}, 10000},
      {{{"target", {{"mode", "size"}}}}, 5000000},
      {{{"target", {{"mode", "size"}, {"value", 123456.9}}}}, 123456},
  };
  for (const auto& c : cases) {
    auto got = read_compress_target(c.settings, 10000000);
    ASSERT_TRUE(got.ok()) << c.settings << got.error();
    EXPECT_EQ(*got, c.want) << c.settings;
  }
  EXPECT_EQ(read_compress_target({{"target", {{"mode", "size"}, {"value", "big"}}}}, 1).error(),
            "The setting value must be a number.");
  EXPECT_FALSE(read_compress_target({{"target", {{"mode", "half"}}}}, 1).ok());

  // 79120 lies between two MP3 rates, 64000 and 80000, and the direction decides which is taken.
  // Below the lowest rate, snapping down still has to give a usable one, so 20000 becomes 32000
  // for MP3 and 3000 becomes 8000 for OPUS. OGG has finer steps here, which is why it gives 72000
  // where MP3 gives 64000.
  EXPECT_EQ(snap_bitrate_up("MP3", 79120), 80000u);
  EXPECT_EQ(snap_bitrate_down("MP3", 79120), 64000u);
  EXPECT_EQ(snap_bitrate_down("MP3", 20000), 32000u);
  EXPECT_EQ(snap_bitrate_up("MP3", 300000), 320000u);
  EXPECT_EQ(snap_bitrate_up("M4A", 79120), 80000u);
  EXPECT_EQ(snap_bitrate_down("OGG", 79120), 72000u);
  EXPECT_EQ(snap_bitrate_down("OPUS", 3000), 8000u);
  // The PCM family is matched with its suffix: "pcm_s16le" counts, a bare "pcm" does not.
  for (std::string_view c : {"pcm_s16le", "flac", "alac", "wavpack"}) EXPECT_TRUE(is_lossless_audio_codec(c)) << c;
  for (std::string_view c : {"mp3", "aac", "pcm", "opus"}) EXPECT_FALSE(is_lossless_audio_codec(c)) << c;
}

TEST(MoreToolParts, ConcatListAndJoinGraph) {
  std::vector<ProbedMedia> inputs(2);
  inputs[0].path = "/m/it's.mp4";
  inputs[1].path = "/m/back\\slash.mp4";
  // Inside single quotes the concat format has no escapes, so a quote in a name closes the string,
  // adds an escaped quote and opens it again. For the same reason a backslash stays single;
  // doubling it would name another file.
  EXPECT_EQ(build_concat_list(inputs), "file '/m/it'\\''s.mp4'\nfile '/m/back\\slash.mp4'\n");
  // The concat filter needs the same streams and formats from every segment, so each clip is
  // fitted into 320x240 with black borders, at 25 frames a second and in 48 kHz stereo. A clip
  // with sound has it padded without end and then cut to the clip's length, which keeps picture
  // and sound equally long. The second clip has no sound, so silence of 1.5 seconds stands in;
  // without it the segment would lack its audio input.
  EXPECT_EQ(build_join_graph({{2, true, false}, {1.5, false, false}}, 320, 240, 25),
            "[0:v:0]scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2:color=black,"
            "setsar=1,fps=25,format=yuv420p,trim=duration=2,setpts=PTS-STARTPTS[v0];"
            "[0:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=PTS-STARTPTS,apad,"
            "atrim=duration=2[a0];"
            "[1:v:0]scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:(ow-iw)/2:(oh-ih)/2:color=black,"
            "setsar=1,fps=25,format=yuv420p,trim=duration=1.5,setpts=PTS-STARTPTS[v1];"
            "anullsrc=r=48000:cl=stereo,atrim=duration=1.5[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]");
  // The extension alone is judged, without regard to case, and one file outside the set is enough
  // to rule out copying.
  EXPECT_TRUE(all_in_copy_containers({"a.MP4", "b.mkv", "c.mov", "d.m4v"}));
  EXPECT_FALSE(all_in_copy_containers({"a.mp4", "b.webm"}));
}

// The tests reach a tool by two ways: apply goes through the developer driver with the settings in
// a file, and run calls the tool directly, which gives access to the exact error text and the path
// of the result.
class MoreTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    fs::create_directories(dir_);
  }
  // The settings file lies outside dir_, so the checks on that folder's names see only media. The
  // label goes into the command unquoted and must be a single word. Parsing does not throw: output
  // that is not JSON gives a discarded value, and last_ keeps what the driver printed for the
  // failure message.
  json apply(const std::string& label, const json& params, const std::vector<fs::path>& files) {
    write_file(home_.tmp() / "params.json", params.dump());
    std::string args = "--section tools --params " + q(home_.tmp() / "params.json") + " " + label;
    for (const auto& f : files) args += " " + q(f);
    last_ = run_driver(home_, args);
    return json::parse(last_.out, nullptr, false);
  }
  ConverterResult run(const std::string& label, const json& settings, std::vector<fs::path> inputs) {
    return run_media_tool(ToolRequest{label, inputs, settings, std::nullopt}, null_job_context());
  }
  // The RGB of one pixel of the frame shown at `t`.
  std::string pixel_at(const fs::path& file, double t, int x, int y) {
    // The frame is cropped to a single pixel before it becomes rgb24, so ffmpeg writes three
    // bytes, which od prints as decimal numbers separated by spaces.
    return run_command("ffmpeg -nostdin -loglevel error -ss " + std::to_string(t) + " -i " + q(file) +
                       " -frames:v 1 -vf crop=1:1:" + std::to_string(x) + ":" + std::to_string(y) +
                       ",format=rgb24 -f rawvideo - | od -An -tu1 | tr -s ' '");
  }
  // A folder that was never made counts as empty, so the check holds whether a tool needed scratch
  // space or not.
  bool private_temp_empty() {
    const fs::path private_temp = home_.tmp() / ("Quorla-" + std::to_string(::getuid()));
    return !fs::exists(private_temp) || fs::is_empty(private_temp);
  }

  TestHome home_;
  fs::path dir_;
  DriverRun last_;
};

TEST_F(MoreTools, RedactFillsTheBoxForItsTimeAndDropsMetadata) {
  write_file(home_.tmp() / "chapters.txt",
             ";FFMETADATA1\ntitle=Secret\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
  const fs::path clip = dir_ / "clip.mp4";
  // The chapter file is input 2, after picture and sound, and both -map_metadata and -map_chapters
  // point at it. The source therefore really has a title and chapters for the tool to drop.
  make_media("-f lavfi -i color=c=white:s=160x120:r=25:d=2 -f lavfi -i sine=d=2 -i " + q(home_.tmp() / "chapters.txt") +
                 " -map 0 -map 1 -map_metadata 2 -map_chapters 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
             clip);
  // The box covers the top left quarter of a white 160x120 picture from 0.5 to 1.5 seconds. Three
  // pixels test it: inside the box during its time, the same place before it starts, and outside
  // the box during its time.
  auto end = apply("Redact", {{"boxes", {{{"x", 0}, {"y", 0}, {"w", 80}, {"h", 60}, {"color", "#00ff00"},
                                          {"start", 0.5}, {"end", 1.5}}}}},
                   {clip});
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  const fs::path out = dir_ / "clip redacted.mp4";
  ASSERT_TRUE(fs::exists(out));
  auto is_green = [](const std::string& rgb) {
    std::istringstream in(rgb);
    int r = 0, g = 0, b = 0;
    in >> r >> g >> b;
    // The bounds are loose because H.264 and the trip through YUV shift pure green a little.
    return r < 60 && g > 200 && b < 60;
  };
  EXPECT_TRUE(is_green(pixel_at(out, 1.0, 40, 30))) << pixel_at(out, 1.0, 40, 30);
  EXPECT_FALSE(is_green(pixel_at(out, 0.2, 40, 30))) << pixel_at(out, 0.2, 40, 30);
  EXPECT_FALSE(is_green(pixel_at(out, 1.0, 120, 90))) << pixel_at(out, 1.0, 120, 90);
  auto report = probe(out, "-show_chapters");
  EXPECT_FALSE(report["format"].value("tags", json::object()).contains("title")) << report["format"];
  EXPECT_TRUE(report.value("chapters", json::array()).empty());

  // A blurred box runs too, and the refusals come before anything is written.
  auto blurred = run("Redact", {{"boxes", {{{"style", "blur"}, {"x", 10}, {"y", 10}, {"w", 50}, {"h", 40}}}}}, {clip});
  ASSERT_TRUE(blurred.ok()) << blurred.error();
  EXPECT_EQ(blurred->filename(), "clip redacted (2).mp4");
  struct Case {
    json settings;
    const char* want;
  } cases[] = {
      {json(), "Add at least one box."},
      {{{"boxes", json::array()}}, "Add at least one box."},
      {{{"boxes", {7}}}, "A box is not valid."},
      {{{"boxes", {{{"x", 500}, {"w", 20}, {"h", 20}}}}}, "The boxes are outside the picture."},
      {{{"boxes", {{{"style", "swirl"}}}}}, "Unknown style \"swirl\"."},
  };
  for (const auto& c : cases) EXPECT_EQ(run("Redact", c.settings, {clip}).error(), c.want) << c.settings;
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"clip redacted (2).mp4", "clip redacted.mp4", "clip.mp4"}));
}

TEST_F(MoreTools, VisualizeMakesAVideoOfTheSound) {
  const fs::path song = dir_ / "song.wav";
  make_media("-f lavfi -i sine=f=300:r=44100:d=2", song);
  // With null settings the tool falls back to its defaults, a 1920x1080 picture among them.
  auto end = apply("Visualize", nullptr, {song});
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  auto report = probe(dir_ / "song visualizer.mp4");
  auto v = streams_of(report, "video"), a = streams_of(report, "audio");
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(v[0]["codec_name"], "h264");
  EXPECT_EQ(v[0]["width"], 1920);
  EXPECT_EQ(v[0]["height"], 1080);
  EXPECT_EQ(a[0]["codec_name"], "aac");
  EXPECT_EQ(a[0]["sample_rate"], "44100");
  // The graph pads the sound by a second for its sliding window; a length near 2 shows that this
  // second does not reach the result.
  EXPECT_NEAR(duration_of(report), 2.0, 0.1);

  // Tall and still: ten pictures a second; a 5.1 source comes out in two channels.
  const fs::path six = dir_ / "six.flac";
  // The pan filter copies the one sine channel into all six, which makes a true 5.1 source.
  make_media("-f lavfi -i sine=r=48000:d=1.5 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'", six);
  auto still = run("Visualize", {{"style", "still"}, {"shape", "9:16"}}, {six});
  ASSERT_TRUE(still.ok()) << still.error();
  report = probe(*still);
  v = streams_of(report, "video");
  a = streams_of(report, "audio");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]["width"], 1080);
  EXPECT_EQ(v[0]["height"], 1920);
  EXPECT_EQ(v[0]["r_frame_rate"], "10/1");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["channels"], 2);
  auto bars = run("Visualize", {{"style", "bars"}, {"shape", "1:1"}}, {six});
  ASSERT_TRUE(bars.ok()) << bars.error();
  EXPECT_EQ(streams_of(probe(*bars), "video")[0]["width"], 1080);

  const fs::path clip = dir_ / "clip.mp4";
  make_media("-f lavfi -i testsrc2=s=64x48:r=10:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", clip);
  EXPECT_EQ(run("Visualize", nullptr, {clip}).error(), "Visualize is not available for this file.");
  const fs::path mute = dir_ / "mute.ogg";
  // A name that suggests sound with only a picture inside: it gets past the refusal that the MP4
  // meets and fails on the missing sound stream instead.
  make_media("-f lavfi -i testsrc2=s=64x48:r=10:d=1 -c:v libtheora", mute);
  EXPECT_EQ(run("Visualize", nullptr, {mute}).error(), "This file has no sound.");
  EXPECT_TRUE(private_temp_empty());
}

TEST_F(MoreTools, CompressAudioPicksFlacOrALowerRate) {
  const fs::path song = dir_ / "song.wav";
  make_media("-f lavfi -i sine=f=300:r=44100:d=2 -ac 2", song);
  // A WAV is lossless, so without settings it goes to FLAC, and the extension changes with it. The
  // MP3 below is already lossy and keeps its format at a lower rate.
  auto flac = run("Compress", json::object(), {song});
  ASSERT_TRUE(flac.ok()) << flac.error();
  EXPECT_EQ(flac->filename(), "song compressed.flac");
  EXPECT_EQ(streams_of(probe(*flac), "audio")[0]["codec_name"], "flac");

  const fs::path mp3 = dir_ / "loud.mp3";
  make_media("-f lavfi -i sine=f=300:r=44100:d=4 -ac 2 -c:a libmp3lame -b:a 320k", mp3);
  auto end = apply("Compress", {{"preset", "balanced"}}, {mp3});
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  auto a = streams_of(probe(dir_ / "loud compressed.mp3"), "audio");
  ASSERT_EQ(a.size(), 1u);
  // ffprobe writes the bit rate as text, hence the conversion. The source has 320000, so a result
  // near 128000 can only come from a new encode.
  EXPECT_NEAR(std::stod(a[0]["bit_rate"].get<std::string>()), 128000, 3000);

  EXPECT_EQ(run("Compress", {{"preset", "fast"}}, {mp3}).error(), "Unknown preset \"fast\".");
}

TEST_F(MoreTools, CompressVideoAimsAtTheTargetAndKeepsOneResult) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media("-f lavfi -i testsrc2=s=320x240:r=25:d=6 -f lavfi -i sine=d=6 -c:v libx264 -preset ultrafast -crf 10 "
             "-pix_fmt yuv420p -c:a aac -b:a 128k",
             clip);
  // A target in bytes: 300000 over 6 seconds leaves about 400 kbit/s for picture and sound
  // together. The result may run from 255000 to 312000 bytes, since an encoder meets a size only
  // roughly, and a file far too small would waste quality.
  const double t = 300000;
  auto end = apply("Compress", {{"target", {{"mode", "size"}, {"value", t}}}}, {clip});
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  const fs::path out = dir_ / "clip compressed.mp4";
  const auto size = static_cast<double>(fs::file_size(out));
  EXPECT_LE(size, 1.04 * t);
  EXPECT_GE(size, 0.85 * t);
  // Just one result may remain beside the source, with no leftover from the work of reaching the
  // size.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"clip compressed.mp4", "clip.mp4"}));

  auto small = run("Compress", {{"max_side", 64}}, {clip});
  ASSERT_TRUE(small.ok()) << small.error();
  auto v = streams_of(probe(*small), "video");
  ASSERT_EQ(v.size(), 1u);
  // The limit applies to the longer side, whichever it is, so the larger of width and height is
  // compared.
  EXPECT_LE(std::max(v[0]["width"].get<int>(), v[0]["height"].get<int>()), 64);
  EXPECT_EQ(run("Compress", {{"max_side", "big"}}, {clip}).error(), "The setting max_side must be a number.");
}

TEST_F(MoreTools, JoinCopiesAlikeVideosAndReencodesTheRest) {
  // Paths with a single quote and a backslash: both are ordinary file-name characters.
  const fs::path a = dir_ / "it's a.mp4", b = dir_ / "back\\slash.mp4";
  const std::string alike = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ar 48000";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=1 -f lavfi -i sine=r=48000:d=1" + alike, a);
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=1.2 -f lavfi -i sine=r=48000:d=1.2" + alike, b);
  auto end = apply("Join", nullptr, {a, b});
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  const fs::path copy = dir_ / "it's a joined.mp4";
  ASSERT_TRUE(fs::exists(copy));
  // Counts the video packets by reading the file through. The clips hold 25 and 30 frames (1 and
  // 1.2 seconds at 25 a second), so the joined file should have 55; a lost or doubled packet at
  // the seam would show. A file without video gives -1.
  auto packets = [](const fs::path& f) {
    auto v = streams_of(probe(f, "-select_streams v:0 -count_packets"), "video");
    return v.empty() ? -1 : std::stoi(v[0]["nb_read_packets"].get<std::string>());
  };
  EXPECT_EQ(packets(copy), packets(a) + packets(b));
  EXPECT_NEAR(duration_of(probe(copy)), duration_of(probe(a)) + duration_of(probe(b)), 0.05);

  // A larger second clip without sound: re-encoded into the first clip's frame, with silence.
  const fs::path big = dir_ / "big.mkv";
  make_media("-f lavfi -i testsrc2=s=320x240:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", big);
  // The clips differ in size, frame rate, container and sound, so their streams cannot simply be
  // put end to end. The first clip sets the frame, which is why the 320x240 one comes out at
  // 160x120.
  auto joined = run("Join", nullptr, {a, big});
  ASSERT_TRUE(joined.ok()) << joined.error();
  auto report = probe(*joined);
  auto v = streams_of(report, "video");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]["width"], 160);
  EXPECT_EQ(v[0]["height"], 120);
  ASSERT_EQ(streams_of(report, "audio").size(), 1u);
  EXPECT_NEAR(duration_of(report), 2.0, 0.1);

  const fs::path song = dir_ / "song.wav";
  make_media("-f lavfi -i sine=d=0.5", song);
  EXPECT_EQ(run("Join", nullptr, {a}).error(), "Join needs at least two videos.");
  // The same path 51 times is enough, because the limit is on the number of inputs, not on
  // different files.
  EXPECT_EQ(run("Join", nullptr, std::vector<fs::path>(51, a)).error(), "Join takes at most 50 videos.");
  EXPECT_EQ(run_media_tool(ToolRequest{"Join", {a, song}, nullptr, std::nullopt}, null_job_context()).error(),
            "song.wav has no picture.");
  EXPECT_TRUE(private_temp_empty());
}

TEST_F(MoreTools, CancelledJoinLeavesNothing) {
  const fs::path a = dir_ / "a.mp4", b = dir_ / "b.webm";
  // An MP4 with a WebM rules out copying, and 20 seconds at 640x480 make the encode long enough to
  // be stopped partway.
  make_media("-f lavfi -i testsrc2=s=640x480:r=25:d=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", a);
  make_media("-f lavfi -i testsrc2=s=320x240:r=25:d=5 -c:v libvpx -deadline realtime", b);
  auto cancel = make_cancel_flag();
  // The sink's own callback sets the flag that the sink carries, so the cancel arrives from within
  // the job once it reports more than 5 percent. The callback holds cancel by reference, so the
  // flag has to outlive the call.
  ProgressSink sink{[&](float f) {
                      if (f > 0.05f) cancel->store(true);
                    },
                    cancel};
  auto r = run_media_tool(ToolRequest{"Join", {a, b}, nullptr, std::nullopt}, job_context_with_folder(sink, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
  // A cancelled job has to remove its partial result from the user's folder as well as its scratch
  // files.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.mp4", "b.webm"}));
  EXPECT_TRUE(private_temp_empty());
}

}  // namespace
}  // namespace quorla

// The video tools end to end: applied through the developer driver as a tool window would apply them
// (--section tools --params), and in process for the refusals and a cancel. Outputs are read back
// with ffprobe: packet hashes, frame and packet counts, durations, chapters and subtitles.
#include <gtest/gtest.h>

#include <unistd.h>

#include "av/av_test_util.h"
#include "av/tools.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Fixture with one two-second clip that the tests share as source. Each test builds its own, so
// the numbered output names start afresh.
class VideoTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    fs::create_directories(dir_);
    clip_ = dir_ / "clip.mp4";
    // Keyframes at 0 and 1 s at 25 fps, two chapters, one SubRip stream stored as mov_text.
    write_file(home_.tmp() / "chapters.txt",
               ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    write_file(home_.tmp() / "subs.srt",
               "1\n00:00:00,200 --> 00:00:00,800\nHello\n\n2\n00:00:01,200 --> 00:00:01,800\nWorld\n\n");
    // The clip has 50 frames. The fixed key interval of 25 puts keyframes at frames 0 and 25, on
    // which the counts of the copying trim depend. Input 2 is the chapter file and gives no
    // stream, so the maps go from 1 to 3.
    make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -i " +
                   q(home_.tmp() / "chapters.txt") + " -i " + q(home_.tmp() / "subs.srt") +
                   " -map 0 -map 1 -map 3 -map_chapters 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                   "-x264-params keyint=25:min-keyint=25:scenecut=0 -c:a aac -c:s mov_text",
               clip_);
  }
  // One apply of `label` with `params`; the driver's JSON line.
  json apply(const std::string& label, const json& params, const fs::path& file) {
    // The file is overwritten on each call, so calls must follow one another.
    write_file(home_.tmp() / "params.json", params.dump());
    // The run is kept in last_ so that a failed check can print what the driver wrote.
    last_ = run_driver(home_, "--section tools --params " + q(home_.tmp() / "params.json") + " " + label + " " + q(file));
    // Parsing with exceptions off returns a discarded value for output that is not JSON instead of
    // throwing.
    return json::parse(last_.out, nullptr, false);
  }
  ConverterResult run(const std::string& label, const json& settings, std::vector<fs::path> inputs = {}) {
    // An empty list stands for the shared clip, so a run with no file at all has to call
    // run_media_tool itself.
    if (inputs.empty()) inputs = {clip_};
    return run_media_tool(ToolRequest{label, inputs, settings, std::nullopt}, null_job_context());
  }
  // Counts of a stream's packets and of the frames that decode.
  std::pair<int, int> packets_and_frames(const fs::path& file) {
    // Counting packets reads the stream, while counting frames decodes it, so the two numbers
    // differ if some packets are present but give no picture.
    auto report = probe(file, "-select_streams v:0 -count_packets -count_frames");
    auto v = streams_of(report, "video");
    // Minus one for both cannot be mistaken for a real count, not even for an empty stream.
    if (v.empty()) return {-1, -1};
    // ffprobe writes these counts as text, hence the conversion.
    return {std::stoi(v[0]["nb_read_packets"].get<std::string>()), std::stoi(v[0]["nb_read_frames"].get<std::string>())};
  }
  std::string packet_hashes(const fs::path& file, const std::string& stream) {
    return run_command("ffprobe -v error -select_streams " + stream +
                       " -show_packets -show_data_hash md5 -show_entries packet=data_hash -of csv=p=0 " + q(file));
  }
  std::string subtitles_of(const fs::path& file) {
    // The error output joins the result, so a failure of ffmpeg shows up in the message of the
    // failed check.
    return run_command("ffmpeg -nostdin -loglevel error -i " + q(file) + " -map 0:s:0 -f srt - 2>&1");
  }

  TestHome home_;
  fs::path dir_, clip_;
  DriverRun last_;
};

// Mute drops the sound and copies the rest, which equal packet hashes prove for the picture. It
// keeps the container and refuses a file whose sole picture is a cover.
TEST_F(VideoTools, MuteCopiesThePicture) {
  auto end = apply("Mute", json::object(), clip_);
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  const fs::path out = dir_ / "clip muted.mp4";
  EXPECT_TRUE(streams_of(probe(out), "audio").empty());
  EXPECT_EQ(packet_hashes(out, "v:0"), packet_hashes(clip_, "v:0"));
  EXPECT_EQ(streams_of(probe(out), "subtitle").size(), 1u);

  const fs::path mkv = dir_ / "clip.mkv";
  // The subtitles are left out of the maps, as Matroska cannot take mov_text by stream copy.
  make_media("-i " + q(clip_) + " -map 0:v -map 0:a -c copy", mkv);
  ASSERT_EQ(apply("Mute", json::object(), mkv)["ok"], true) << last_.out;
  EXPECT_TRUE(fs::exists(dir_ / "clip muted.mkv"));

  const fs::path song = dir_ / "song.mp4";
  // The PNG is marked as an attached picture, so the file has a video stream for ffprobe but
  // nothing to watch.
  make_media("-f lavfi -i sine=d=0.5 -f lavfi -i color=red:s=64x64:d=1 -frames:v 1 -map 0 -map 1 -c:a aac -c:v png "
             "-disposition:v:0 attached_pic",
             song);
  EXPECT_EQ(run("Mute", nullptr, {song}).error(), "This file has no picture.");
}

TEST_F(VideoTools, TrimCopiesCutsAndSplits) {
  // A copy has to begin at a keyframe, so the start of 0.4 s falls back to 0. From there to 1.6 s
  // at 25 fps makes 40 frames.
  ASSERT_EQ(apply("Trim", {{"start", 0.4}, {"end", 1.6}, {"exact", false}}, clip_)["ok"], true) << last_.out << last_.err;
  EXPECT_EQ(packets_and_frames(dir_ / "clip trimmed.mp4"), std::pair(40, 40));

  // Exact mode starts at the asked time: 1.2 s at 25 fps makes 30 frames, and none are hidden
  // before the start.
  ASSERT_EQ(apply("Trim", {{"start", 0.4}, {"end", 1.6}, {"exact", true}}, clip_)["ok"], true) << last_.out;
  const fs::path exact = dir_ / "clip trimmed (2).mp4";
  EXPECT_EQ(packets_and_frames(exact), std::pair(30, 30));
  EXPECT_EQ(streams_of(probe(exact), "video")[0]["codec_name"], "h264");

  // Cutting out 0.5 to 1.0 s leaves 1.5 s of the 2 s. The tolerance is just over one frame of 0.04
  // s.
  ASSERT_EQ(apply("Trim", {{"mode", "cut"}, {"start", 0.5}, {"end", 1.0}}, clip_)["ok"], true) << last_.out;
  EXPECT_NEAR(duration_of(probe(dir_ / "clip trimmed (3).mp4")), 1.5, 0.045);

  // One point gives two parts, 0 to 1 s and 1 to 2 s, saved in a folder of their own.
  ASSERT_EQ(apply("Trim", {{"separate", true}, {"points", {1.0}}}, clip_)["ok"], true) << last_.out << last_.err;
  const fs::path parts = dir_ / "clip parts";
  EXPECT_EQ(names_in(parts), (std::vector<std::string>{"clip 1.mp4", "clip 2.mp4"}));
  auto second = probe(parts / "clip 2.mp4", "-show_chapters");
  // The split falls on the chapter border, so the second part holds chapter Two alone, with its
  // start moved from 1 s to 0.
  ASSERT_EQ(second["chapters"].size(), 1u) << second["chapters"];
  EXPECT_EQ(second["chapters"][0]["tags"]["title"], "Two");
  EXPECT_NEAR(std::stod(second["chapters"][0]["start_time"].get<std::string>()), 0.0, 0.01);
  // The cue of 1.2..1.8 s lands at 0.2..0.8 s of the second part (the muxer may shift all streams by the
  // sound's priming, a frame at most).
  const std::string second_subs = subtitles_of(parts / "clip 2.mp4");
  // The pattern stops after the first decimal to allow for the shift. The leading 1 shows that
  // cues are numbered anew in the part.
  EXPECT_NE(second_subs.find("1\n00:00:00,2"), std::string::npos) << second_subs;
  EXPECT_NE(second_subs.find("World"), std::string::npos) << second_subs;
  EXPECT_EQ(second_subs.find("Hello"), std::string::npos) << second_subs;
  EXPECT_NE(subtitles_of(parts / "clip 1.mp4").find("Hello"), std::string::npos);
}

TEST_F(VideoTools, EditCropsChangesSpeedOrDropsSound) {
  // The odd numbers show the adjustment: a width of 31 comes down to the even 30, and a height of
  // 7 is raised to 16.
  ASSERT_EQ(apply("Edit", {{"crop", {{"x", 101}, {"y", 51}, {"w", 31}, {"h", 7}}}}, clip_)["ok"], true) << last_.out;
  auto cropped = streams_of(probe(dir_ / "clip edited.mp4"), "video");
  EXPECT_EQ(cropped[0]["width"], 30);
  EXPECT_EQ(cropped[0]["height"], 16);

  // At double speed 2 s become 1 s. The rate stays at 25 fps, so frames are dropped and not shown
  // faster.
  ASSERT_EQ(apply("Edit", {{"speed", 2}}, clip_)["ok"], true) << last_.out;
  auto fast = probe(dir_ / "clip edited (2).mp4");
  EXPECT_NEAR(duration_of(fast), 1.0, 0.06);
  EXPECT_EQ(streams_of(fast, "video")[0]["avg_frame_rate"], "25/1");

  // With the sound as the one change the picture is not encoded again, as the equal hashes show.
  ASSERT_EQ(apply("Edit", {{"sound", false}}, clip_)["ok"], true) << last_.out;
  const fs::path silent = dir_ / "clip edited (3).mp4";
  EXPECT_TRUE(streams_of(probe(silent), "audio").empty());
  EXPECT_EQ(packet_hashes(silent, "v:0"), packet_hashes(clip_, "v:0"));
}

TEST_F(VideoTools, FramesAsOnePictureOrAFolder) {
  json times = json::array();
  // Twelve times from 0 to 1.65 s, within the clip. Going past nine shows that the names are
  // padded to two digits and so sort in order.
  for (int i = 0; i < 12; ++i) times.push_back(i * 0.15);
  ASSERT_EQ(apply("Frames", {{"times", times}}, clip_)["ok"], true) << last_.out << last_.err;
  const fs::path folder = dir_ / "clip frames";
  auto names = names_in(folder);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "clip 01.png");
  EXPECT_EQ(names.back(), "clip 12.png");
  EXPECT_EQ(run_command("vipsheader -f width " + q(folder / "clip 07.png")), "160\n");

  // One time gives one picture beside the clip and no folder. 1.3 s is frame 32.5 at 25 fps, so
  // frame 32 is taken, and the name carries that frame's real time, 32 / 25 = 1.28 s.
  ASSERT_EQ(apply("Frames", {{"times", {1.3}}}, clip_)["ok"], true) << last_.out;
  EXPECT_TRUE(fs::exists(dir_ / "clip frame 0m01.28s.png"));
}

// Collects the refusals with their exact texts and ends by checking that none of them wrote a
// file.
TEST_F(VideoTools, Refusals) {
  const fs::path gif = dir_ / "anim.gif";
  make_media("-f lavfi -i testsrc2=s=32x32:r=5:d=0.4", gif);
  json points = json::array();
  for (int i = 0; i < 501; ++i) points.push_back(1);
  json frames = json::array();
  // One more than the 50 frames allowed.
  for (int i = 0; i < 51; ++i) frames.push_back(1);
  // Some values sit close to a limit: 1 to 1.04 s is a single frame, a cut from 0 to 5 s covers
  // the whole clip, and a speed of 1.004 counts as unchanged. Tool labels and modes are matched by
  // case, so "trim" and "Keep" are unknown.
  struct Case {
    std::string label;
    json settings;
    std::vector<fs::path> inputs;
    std::string want;
  } cases[] = {
      {"Trim", nullptr, {fs::path("none")}, ""},
      {"Trim", json::array(), {}, "The settings for this tool are not valid."},
      {"Trim", nullptr, {gif}, "Trim is not available for this file."},
      {"trim", nullptr, {}, "trim is not available for this file."},
      {"Trim", {{"start", 1}, {"end", 1.04}}, {}, "The selection is too short."},
      {"Trim", {{"mode", "cut"}, {"start", 0}, {"end", 5}}, {}, "Cutting all of it would leave nothing."},
      {"Trim", {{"points", points}}, {}, "Too many items in points."},
      {"Trim", {{"mode", "Keep"}}, {}, "Unknown mode \"Keep\"."},
      {"Trim", {{"points", {1, "x"}}}, {}, "The setting points must be a number."},
      {"Edit", {{"crop", "x"}}, {}, "The crop is not valid."},
      {"Edit", {{"crop", {{"w", "100"}}}}, {}, "The setting w must be a number."},
      {"Edit", json::object(), {}, "Nothing to change. Crop it, change the speed or turn the sound off first."},
      {"Edit", {{"speed", 1.004}}, {}, "Nothing to change. Crop it, change the speed or turn the sound off first."},
      {"Frames", {{"times", frames}}, {}, "Pick at most 50 frames."},
      {"Frames", json::object(), {}, "Pick at least one frame."},
      {"Sound", nullptr, {}, "Sound is not available for this file."},
  };
  // Called directly because run would replace the empty list with the clip.
  EXPECT_EQ(run_media_tool(ToolRequest{"Trim", {}, nullptr, std::nullopt}, null_job_context()).error(),
            "No file was given.");
  for (const auto& c : cases) {
    if (c.want.empty()) continue;
    auto r = run(c.label, c.settings, c.inputs);
    ASSERT_FALSE(r.ok()) << c.label << " " << c.settings;
    EXPECT_EQ(r.error(), c.want) << c.label << " " << c.settings;
  }

  // More than 100 parts: a longer clip split every 0.12 s.
  const fs::path longer = dir_ / "long.mp4";
  make_media("-f lavfi -i testsrc2=s=32x24:r=25:d=14 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", longer);
  json many = json::array();
  // The last point is 110 * 0.12 = 13.2 s, inside the 14 s, so the points would make 111 parts.
  // That is over the limit for parts while the number of points itself is accepted.
  for (int i = 1; i <= 110; ++i) many.push_back(i * 0.12);
  EXPECT_EQ(run("Trim", {{"separate", true}, {"points", many}}, {longer}).error(), "Trim can save at most 100 parts.");
  // The listing has no "long parts" folder, so the refusal comes without leaving one behind.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"anim.gif", "clip.mp4", "long.mp4"}));
}

// Stops a split midway and checks that no part, folder or temporary file is left and that the
// source is unchanged.
TEST_F(VideoTools, CancelledSplitLeavesNothing) {
  const fs::path big = dir_ / "big.mp4";
  // The clip is larger and longer than the shared one, so that the work is still going on when the
  // cancel arrives.
  make_media("-f lavfi -i testsrc2=s=640x480:r=25:d=20 -i " + q(home_.tmp() / "subs.srt") +
                 " -map 0 -map 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s mov_text",
             big);
  const std::string before = read_file(big);
  auto cancel = make_cancel_flag();
  // The progress callback sets the same flag the sink carries, so the cancel comes from within the
  // work, once progress passes 0.3, and needs no timing or second thread here.
  ProgressSink sink{[&](float f) {
                      if (f > 0.3f) cancel->store(true);
                    },
                    cancel};
  // Exact mode makes the parts be encoded and not copied, which gives the progress reports time to
  // pass 0.3 before the end.
  auto r = run_media_tool(ToolRequest{"Trim", {big}, {{"separate", true}, {"exact", true}, {"start", 0.5}, {"points", {10.0}}},
                                      std::nullopt},
                          job_context_with_folder(sink, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"big.mp4", "clip.mp4"}));
  const fs::path private_temp = home_.tmp() / ("Quorla-" + std::to_string(::getuid()));
  // The folder for temporary files may remain or be gone; what counts is that nothing is left in
  // it.
  EXPECT_TRUE(!fs::exists(private_temp) || fs::is_empty(private_temp));
  EXPECT_EQ(read_file(big), before);
}

}  // namespace
}  // namespace quorla

// The media queries of the tool pages, asked through the developer driver's --query (a fresh
// process each, so the helper folder can be swapped) and in process where cancelling is watched.
// Data files are read back with ffprobe and vipsheader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include "av/av_test_util.h"
#include "av/helper_text.h"
#include "av/query.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Two seconds at 25 frames a second, with a keyframe forced every 25 frames and scene cuts turned
// off, so the keyframes sit at exactly 0 and 1.0 s. FrameSnapsToTheKeyframeBeforeIt depends on
// that spacing, and the proxy test on the codecs, which are ones it expects to play as they are.
constexpr const char* kQueryClip =
    "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -c:v libx264 -preset ultrafast "
    "-pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0 -c:a aac -shortest";

// Each test makes its media in dir_, then asks through answer or message, which both go through
// ask to a new driver process. The processes of one test share cache_, so a second question can
// meet the stored result of the first. GoogleTest builds a new fixture for each test, so nothing
// stored carries over to the next.
class MediaQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    cache_ = home_.root() / "cache";
    fs::create_directories(dir_);
    fs::create_directories(cache_);
  }
  // The driver's answer line for one query.
  json ask(const std::string& kind, const std::vector<fs::path>& files, const json& params = json()) {
    // The parameter file's folder is the cache; a null file stands for no settings.
    write_file(cache_ / "params.json", params.dump());
    std::string args = "--query " + kind + " --params " + q(cache_ / "params.json");
    for (const auto& f : files) args += " " + q(f);
    last_ = run_driver(home_, args);
    auto line = json::parse(last_.out, nullptr, false);
    // The exit code has to agree with the line: 0 when ok is true, 1 when it is false or absent.
    // Both output streams are printed on a mismatch.
    EXPECT_EQ(last_.code, line.value("ok", false) ? 0 : 1) << last_.out << last_.err;
    return line;
  }
  // For queries that should succeed. It uses EXPECT because ASSERT needs a void function, so after
  // a failure the test goes on with whatever answer the line holds, or null.
  json answer(const std::string& kind, const std::vector<fs::path>& files, const json& params = json()) {
    auto line = ask(kind, files, params);
    EXPECT_EQ(line["ok"], true) << line << last_.err;
    return line.value("answer", json());
  }
  // The counterpart of answer for queries that should be refused: it expects ok to be false and
  // hands back the text meant for the user.
  std::string message(const std::string& kind, const std::vector<fs::path>& files, const json& params = json()) {
    auto line = ask(kind, files, params);
    EXPECT_EQ(line["ok"], false) << line;
    return line.value("message", "");
  }
  // A helper folder whose ffprobe and ffmpeg only leave a mark that they were started.
  fs::path marking_vendor() {
    const fs::path vendor = home_.root() / "vendor";
    fs::create_directories(vendor / "ffmpeg");
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      // The mark is an empty file named ran in the home folder. The script also exits with 1, so a
      // query that did lean on the helper would get no output from it.
      write_file(vendor / "ffmpeg" / tool, "#!/bin/sh\ntouch " + q(home_.root() / "ran") + "\nexit 1\n");
      fs::permissions(vendor / "ffmpeg" / tool, fs::perms::owner_all);
    }
    return vendor;
  }
  // Names of unfinished output left in the cache; tests expect none once their queries are done.
  std::vector<std::string> part_files() const {
    std::vector<std::string> parts;
    for (const auto& name : names_in(cache_))
      if (name.ends_with(".part")) parts.push_back(name);
    return parts;
  }

  TestHome home_;
  fs::path dir_, cache_;
  // The raw run behind the latest line, kept so that answer can show the driver's error output
  // when a query fails.
  DriverRun last_;
};

TEST_F(MediaQuery, ProbeAnswersTheShownSizeTurnAndPlayability) {
  const fs::path plain = dir_ / "plain.mp4";
  make_media("-f lavfi -i testsrc2=s=320x180:r=25:d=1 -f lavfi -i sine=d=1 -c:v libx264 -preset ultrafast "
             "-pix_fmt yuv420p -c:a aac -shortest",
             plain);
  // ffmpeg 5.1 writes the "rotate" tag as a display matrix that ffprobe reads with the opposite sign:
  // a tag of 270 is a quarter turn clockwise, 90 one counter-clockwise.
  for (auto [tag, want] : {std::pair{270, 90}, {90, 270}}) {
    const fs::path turned = dir_ / fmt::format("turned{}.mp4", tag);
    // Stream copy leaves the stored picture at 320x180 and changes only the turn, so the shown
    // size must come out swapped as 180x320 while stored_width stays 320.
    make_media(fmt::format("-i {} -c copy -metadata:s:v:0 rotate={}", q(plain), tag), turned);
    auto a = answer("probe", {turned});
    // The exact number of fields is checked, so adding or dropping one in the probe answer means
    // changing this line too.
    EXPECT_EQ(a.size(), 16u) << a;
    EXPECT_EQ(a["width"], 180);
    EXPECT_EQ(a["height"], 320);
    EXPECT_EQ(a["stored_width"], 320);
    EXPECT_EQ(a["rotation"], want);
    EXPECT_EQ(a["playable"], true);
    EXPECT_EQ(a["has_audio"], true);
    EXPECT_EQ(a["vcodec"], "h264");
    EXPECT_EQ(a["bytes"], fs::file_size(turned));
  }
  const fs::path mkv = dir_ / "plain.mkv";
  make_media("-i " + q(plain) + " -c copy", mkv);
  // The streams are the same as in the playable MP4, so the container alone decides here.
  EXPECT_EQ(answer("probe", {mkv})["playable"], false);

  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=r=44100:d=1", wav);
  auto sound = answer("probe", {wav});
  EXPECT_EQ(sound["has_video"], false);
  // With no picture, the picture fields are still present, as 0 and an empty string.
  EXPECT_EQ(sound["width"], 0);
  EXPECT_EQ(sound["vcodec"], "");
  EXPECT_EQ(sound["sample_rate"], 44100);
  EXPECT_EQ(sound["playable"], true);
}

TEST_F(MediaQuery, ProxyPlaysTheFileOrWritesAPreview) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media(kQueryClip, clip);
  EXPECT_EQ(answer("proxy", {clip}), (json{{"original", true}}));
  // Stored: the same question is answered without any helper.
  home_.set("QUORLA_VENDOR", marking_vendor());
  // The answer must match the first one and the mark must be absent: a helper that was started
  // would have left it, whatever the driver answered.
  EXPECT_EQ(answer("proxy", {clip}), (json{{"original", true}}));
  EXPECT_FALSE(fs::exists(home_.root() / "ran"));
  home_.unset("QUORLA_VENDOR");

  const fs::path mkv = dir_ / "clip.mkv";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=1 -f lavfi -i sine=d=1 -c:v libx264 -preset ultrafast "
             "-pix_fmt yuv420p -c:a ac3 -ac 6 -shortest",
             mkv);
  auto preview = answer("proxy", {mkv}, {{"index", 0}});
  ASSERT_TRUE(preview.contains("file")) << preview;
  EXPECT_TRUE(preview["file"].get<std::string>().ends_with(".mp4"));
  auto report = probe(cache_ / preview["file"].get<std::string>());
  auto v = streams_of(report, "video"), a = streams_of(report, "audio");
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(v[0]["codec_name"], "h264");
  // The small source is enlarged to fill the box: 720 high gives 720 * 160 / 120 = 960 wide.
  EXPECT_EQ(v[0]["width"], 960);  // 4:3 inside 1280 x 720
  EXPECT_EQ(v[0]["height"], 720);
  EXPECT_EQ(a[0]["codec_name"], "aac");
  // The source has six channels, so this checks the mixdown to stereo.
  EXPECT_EQ(a[0]["channels"], 2);
  // ffprobe reports the sample rate as a string, unlike width and channels.
  EXPECT_EQ(a[0]["sample_rate"], "48000");

  const fs::path aiff = dir_ / "tone.aiff";
  make_media("-f lavfi -i sine=d=0.5", aiff);
  // Uncompressed sound is expected to stay lossless as FLAC, while the already lossy WMA below
  // becomes Opus in an Ogg file.
  auto lossless = answer("proxy", {aiff});
  ASSERT_TRUE(lossless.contains("file")) << lossless;
  auto flac = streams_of(probe(cache_ / lossless["file"].get<std::string>()), "audio");
  ASSERT_EQ(flac.size(), 1u);
  EXPECT_EQ(flac[0]["codec_name"], "flac");
  const fs::path wma = dir_ / "tone.wma";
  make_media("-f lavfi -i sine=d=0.5", wma);
  auto lossy = answer("proxy", {wma});
  ASSERT_TRUE(lossy.contains("file")) << lossy;
  EXPECT_TRUE(lossy["file"].get<std::string>().ends_with(".ogg"));
  auto opus = streams_of(probe(cache_ / lossy["file"].get<std::string>()), "audio");
  ASSERT_EQ(opus.size(), 1u);
  EXPECT_EQ(opus[0]["codec_name"], "opus");
  EXPECT_TRUE(part_files().empty());
}

TEST_F(MediaQuery, FrameSnapsToTheKeyframeBeforeIt) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media(kQueryClip, clip);
  const fs::path avi = dir_ / "bframes.avi";
  // B-frames make decoding order differ from display order, and AVI stores no display times, so
  // this file checks that the answer is still 1.0 s.
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=2 -c:v mpeg4 -bf 2 -g 25", avi);
  for (const auto& file : {clip, avi}) {
    // The last keyframe at or before 1.9 s is at 1.0 s. A max of 100 brings 160x120 down to
    // 100x75.
    auto a = answer("frame", {file}, {{"t", 1.9}, {"max", 100}});
    EXPECT_EQ(a["t"], 1.0) << file << a;
    const fs::path jpg = cache_ / a["file"].get<std::string>();
    // The loader name comes from the file's content, so this proves a JPEG whatever the extension
    // says.
    EXPECT_EQ(run_command("vipsheader -f vips-loader " + q(jpg) + " 2>&1"), "jpegload\n");
    EXPECT_EQ(run_command("vipsheader -f width " + q(jpg)), "100\n");
    EXPECT_EQ(run_command("vipsheader -f height " + q(jpg)), "75\n");
  }
  // A number written as a string is refused, not converted.
  EXPECT_EQ(message("frame", {clip}, {{"t", "1"}}), "The setting t must be a number.");
  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=d=0.3", wav);
  EXPECT_EQ(message("frame", {wav}), "This file has no picture.");

  // Stored answers come back with no helper at all; a deleted picture is made again.
  auto first = answer("frame", {clip}, {{"t", 0.5}});
  home_.set("QUORLA_VENDOR", marking_vendor());
  EXPECT_EQ(answer("frame", {clip}, {{"t", 0.5}}), first);
  EXPECT_FALSE(fs::exists(home_.root() / "ran"));
  home_.unset("QUORLA_VENDOR");
  fs::remove(cache_ / first["file"].get<std::string>());
  // Equality covers the file name too, so the remade picture must land under the same name as the
  // deleted one.
  EXPECT_EQ(answer("frame", {clip}, {{"t", 0.5}}), first);
  EXPECT_TRUE(fs::exists(cache_ / first["file"].get<std::string>()));
}

TEST_F(MediaQuery, FilmStripTilesAndTimes) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media("-f lavfi -i testsrc2=s=320x180:r=25:d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", clip);
  auto a = answer("filmstrip", {clip});
  // With no settings the strip has 12 tiles, 72 high. A 320x180 picture gives tiles 128 wide, and
  // 12 * 128 = 1536 for the whole strip.
  EXPECT_EQ(a["count"], 12);
  EXPECT_EQ(a["tile_w"], 128);
  EXPECT_EQ(a["tile_h"], 72);
  ASSERT_EQ(a["times"].size(), 12u);
  const double duration = duration_of(probe(clip));
  // Each time is the middle of its twelfth: for 2 s, tile 0 is at 0.083 s and tile 11 at 1.917 s.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(a["times"][i].get<double>(), (i + 0.5) * duration / 12, 1e-9);
  const fs::path jpg = cache_ / a["file"].get<std::string>();
  EXPECT_EQ(run_command("vipsheader -f width " + q(jpg)), "1536\n");
  EXPECT_EQ(run_command("vipsheader -f height " + q(jpg)), "72\n");

  // A count below one still gives one tile, and the odd height 17 comes out as the even 16.
  auto one = answer("filmstrip", {clip}, {{"count", 0.5}, {"height", 17}});
  EXPECT_EQ(one["count"], 1);
  EXPECT_EQ(one["tile_h"], 16);
  EXPECT_EQ(message("filmstrip", {clip}, {{"height", "big"}}), "The setting height must be a number.");
}

// Sound 0.4 s longer than the picture. An MP4 gives the picture stream's own duration, over which
// the tiles are spread; a Matroska file gives none, so the last tiles fall past the last frame and
// repeat the one before them. A run that yields no frame at all still says why.
TEST_F(MediaQuery, FilmStripWhenTheSoundOutlastsThePicture) {
  // Without -shortest the sound runs on to 2.4 s after the picture ends at 2.0 s.
  const std::string longer_sound =
      "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2.4 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac";
  // The space in the names also puts the quoting of paths to the test.
  const fs::path mp4 = dir_ / "longer sound.mp4", mkv = dir_ / "longer sound.mkv";
  make_media(longer_sound, mp4);
  make_media(longer_sound, mkv);
  // Confirms that the file as a whole lasts as long as its sound; otherwise the check against 2.0
  // s below would prove nothing.
  ASSERT_NEAR(duration_of(probe(mp4)), 2.4, 0.05);

  auto a = answer("filmstrip", {mp4});
  ASSERT_EQ(a["count"], 12) << a;
  ASSERT_EQ(a["times"].size(), 12u);
  // Spread over 2.0 s the last tile is at 1.917 s; spread over the file's 2.4 s it would be at 2.3
  // s, where there is no picture.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(a["times"][i].get<double>(), (i + 0.5) * 2.0 / 12, 1e-6);
  EXPECT_EQ(run_command("vipsheader -f width " + q(cache_ / a["file"].get<std::string>())), "1152\n");

  auto b = answer("filmstrip", {mkv});
  ASSERT_EQ(b["count"], 12) << b;
  ASSERT_EQ(b["tile_w"], 96);
  const fs::path strip = cache_ / b["file"].get<std::string>();
  EXPECT_EQ(run_command("vipsheader -f width " + q(strip)), "1152\n");
  // Mean difference of two tiles, read back with vips.
  auto difference = [&](int i, int j) {
    const fs::path t = home_.root() / "tiles";
    fs::create_directories(t);
    // Tile i starts at i * 96 pixels. The absolute value is taken before the average, since
    // positive and negative differences would otherwise cancel out.
    std::string cmd = fmt::format(
        "vips crop {0} {1}/a.v {2} 0 96 72 && vips crop {0} {1}/b.v {3} 0 96 72 && vips subtract {1}/a.v {1}/b.v "
        "{1}/d.v && vips abs {1}/d.v {1}/e.v && vips avg {1}/e.v",
        q(strip), q(t), i * 96, j * 96);
    return std::stod(run_command(cmd));
  };
  // Over 2.4 s the tiles are 0.2 s apart: tile 8 is at 1.7 s, 9 at 1.9, 10 at 2.1 and 11 at 2.3.
  // The last frame starts at 1.96 s, so 8 and 9 have frames of their own while 10 and 11 must
  // repeat 9.
  EXPECT_GT(difference(8, 9), 5.0) << "frames of their own";
  EXPECT_LT(difference(9, 10), 2.0) << "a tile past the last frame repeats the one before";
  EXPECT_LT(difference(9, 11), 2.0);
  EXPECT_TRUE(part_files().empty());
  for (const auto& name : names_in(cache_)) EXPECT_FALSE(name.ends_with(".tiles")) << name;

  // An ffmpeg that ends well without writing anything.
  const fs::path vendor = home_.root() / "quiet-vendor";
  fs::create_directories(vendor / "ffmpeg");
  // The real ffprobe is linked in so that probing still works and only ffmpeg stays quiet. The
  // newline is cut off because it would become part of the link's target.
  fs::create_symlink(run_command("command -v ffprobe | tr -d '\\n'"), vendor / "ffmpeg/ffprobe");
  write_file(vendor / "ffmpeg/ffmpeg", "#!/bin/sh\nexit 0\n");
  fs::permissions(vendor / "ffmpeg/ffmpeg", fs::perms::owner_all);
  home_.set("QUORLA_VENDOR", vendor);
  // The count of 3 makes this a new question; without it the strip stored above could answer. As
  // ffmpeg exits with 0, the failure has to be noticed from the absence of frames.
  EXPECT_EQ(message("filmstrip", {mkv}, {{"count", 3}}),
            "The film strip could not be made.\nNo frame of the video could be read.");
}

TEST_F(MediaQuery, PeaksOfEachChannel) {
  const fs::path stereo = dir_ / "stereo.wav";
  // The second channel is half as loud, so swapped or merged channels would show. The quotes keep
  // the shell from taking the bars as pipes.
  make_media("-f lavfi -i sine=f=440:r=48000:d=2 -af 'pan=stereo|c0=c0|c1=0.5*c0'", stereo);
  auto a = answer("peaks", {stereo});
  ASSERT_EQ(a["channels"].size(), 2u) << a;
  EXPECT_NEAR(a["duration"].get<double>(), 2.0, 0.01);
  for (int c = 0; c < 2; ++c) {
    const auto& list = a["channels"][c];
    EXPECT_NEAR(static_cast<double>(list.size()), 2000, 2);
    double top = 0;
    for (const auto& v : list) {
      EXPECT_GE(v.get<double>(), 0);
      EXPECT_LE(v.get<double>(), 1);
      top = std::max(top, v.get<double>());
    }
    EXPECT_NEAR(top, c == 0 ? 0.125 : 0.0625, 0.01);  // the sine source's level, and half of it
  }
  const fs::path mute = dir_ / "mute.mp4";
  make_media("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v libx264 -preset ultrafast", mute);
  auto first = answer("peaks", {mute});
  // A file without sound is no error here: the channel list is empty and the duration is still
  // given. Loudness refuses such a file.
  EXPECT_EQ(first["channels"], json::array());
  EXPECT_NEAR(first["duration"].get<double>(), 1.0, 0.05);
  EXPECT_EQ(message("peaks", {stereo}, {{"bins", "many"}}), "The setting bins must be a number.");
}

TEST_F(MediaQuery, LoudnessAgreesWithTheMeter) {
  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=f=1000:r=48000:d=3", wav);
  auto a = answer("loudness", {wav});
  // The expected numbers come from a separate run of ffmpeg's own meter, not from constants.
  // ffmpeg logs to standard error, hence the redirection.
  auto bare = run_command_line("ffmpeg -nostdin -hide_banner -i " + q(wav) + " -af ebur128=peak=true -f null - 2>&1").out;
  // The meter also logs running values with the same labels, so only the text from the last
  // summary on is searched.
  const auto summary = bare.substr(bare.rfind("Summary:"));
  EXPECT_NEAR(a["lufs"].get<double>(), *find_summary_number(summary, "I:"), 0.1);
  EXPECT_NEAR(a["lra"].get<double>(), *find_summary_number(summary, "LRA:"), 0.1);
  EXPECT_NEAR(a["tp"].get<double>(), *find_summary_number(summary, "Peak:"), 0.1);

  const fs::path silence = dir_ / "silence.wav";
  make_media("-f lavfi -i anullsrc=r=48000:cl=mono -t 1", silence);
  // Digital silence has a peak of minus infinity, which JSON cannot hold, so null stands for it.
  EXPECT_TRUE(answer("loudness", {silence})["tp"].is_null());
  const fs::path mute = dir_ / "mute.mp4";
  make_media("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v libx264 -preset ultrafast", mute);
  EXPECT_EQ(message("loudness", {mute}), "This file has no sound.");
}

TEST_F(MediaQuery, DispatcherMessages) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media(kQueryClip, clip);
  EXPECT_EQ(message("probe", {clip}, json::array()), "The query is not valid.");
  EXPECT_EQ(message("probe", {clip}, {{"index", "1"}}), "The setting index must be a number.");
  // The index is cut to a whole number: 1.9 means 1, which is past the end of a single file. With
  // two files, below, the same 1.9 finds the second; rounding up to 2 would not.
  EXPECT_EQ(message("probe", {clip}, {{"index", 1.9}}), "There is no such file.");
  EXPECT_EQ(message("Probe", {clip}), "Unknown query Probe.");
  EXPECT_EQ(answer("probe", {clip, clip}, {{"index", 1.9}})["vcodec"], "h264");
  // A negative index falls back to the first file.
  EXPECT_EQ(answer("probe", {clip}, {{"index", -3}})["vcodec"], "h264");
  // Only the first line of the message is fixed; what follows the line break is left open.
  EXPECT_TRUE(message("probe", {dir_ / "gone.mp4"}).starts_with("This file could not be found.\n"));
}

TEST(MediaQueryCache, NamesFollowSettingsAndTheFile) {
  // Pins the exact name, so a change to how names are formed shows up here; it would also leave
  // earlier stored results unfound.
  EXPECT_EQ(query_cache_name("frame", 0, "C:\\clip.mp4", nullptr), "frame-0-df7deaf3a9cbe7cb");
  // The order in which settings are written must not matter, or equal questions would be stored
  // twice.
  EXPECT_EQ(query_cache_name("frame", 0, "/none", json::parse(R"({"t":1,"max":2})")),
            query_cache_name("frame", 0, "/none", json::parse(R"({"max":2,"t":1})")));
  TestHome home;
  const fs::path file = home.tmp() / "a.wav";
  write_file(file, "x");
  const auto before = query_cache_name("peaks", 0, file, nullptr);
  // Content and size stay the same and only the write time moves, so the time alone must change
  // the name. Five seconds is well above coarse file system clocks.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_NE(query_cache_name("peaks", 0, file, nullptr), before);
}

TEST(MediaQueryReaders, PeakLinesAndSummaries) {
  const std::string log =
      "[Parsed_ametadata_3 @ 0x1] lavfi.astats.1.Peak_level=-6.020600\n"
      "[Parsed_ametadata_3 @ 0x1] lavfi.astats.2.Peak_level=-inf\r\n"
      "[Parsed_ametadata_3 @ 0x1] lavfi.astats.3.Peak_level=-1\n"
      "[Parsed_ametadata_3 @ 0x1] lavfi.astats.0.Peak_level=-1\n"
      "lavfi.astats.+1.Peak_level=3\n"
      "lavfi.astats.2.Peak_level=oops\n";
  // Decibels become linear levels: -6.0206 gives 10^(-6.0206 / 20) = 0.5, and +3 would give 1.41
  // but is held at 1. Both -inf and the unreadable value become 0, so the list keeps its place in
  // time. Channels 0 and 3 lie outside the two asked for and are dropped.
  auto lists = read_peak_lines(log, 2);
  EXPECT_EQ(lists, (std::vector<std::vector<double>>{{0.5, 1.0}, {0.0, 0.0}}));
  // Holds near misses on purpose, such as "LRA low:" beside "LRA:", and ends without a line break
  // right after the peak.
  const std::string summary = "Summary:\n\n  Integrated loudness:\n    I:         -16.5 LUFS\n    Threshold: -26.5 LUFS\n\n"
                              "  Loudness range:\n    LRA:         5.1 LU\n    LRA low:   -20 LUFS\n\n  True peak:\n"
                              "    Peak:       -inf dBFS";
  EXPECT_EQ(find_summary_number(summary, "I:"), -16.5);
  EXPECT_EQ(find_summary_number(summary, "LRA:"), 5.1);
  EXPECT_TRUE(std::isinf(*find_summary_number(summary, "Peak:")));
  EXPECT_FALSE(find_summary_number("I: none\n", "I:").has_value());
  // JSON has neither NaN nor infinity, so both turn into null while the other values keep their
  // positions.
  EXPECT_EQ(floats_to_json({1.5, std::nan(""), INFINITY}), json::parse("[1.5,null,null]"));
}

TEST(MediaQueryCancel, ACancelledProxyLeavesNothing) {
  TestHome home;
  const fs::path cache = home.root() / "cache";
  const fs::path mkv = home.tmp() / "big.mkv";
  // Thirty seconds of video gives the preview enough work for the cancel to arrive while it is
  // still being written.
  make_media("-f lavfi -i testsrc2=s=640x480:r=25:d=30 -c:v libx264 -preset ultrafast -pix_fmt yuv444p", mkv);
  auto cancel = make_cancel_flag();
  // The flag is raised from inside the progress callback at the first value above zero, so the
  // cancel falls in the middle of the work and not before it starts.
  ProgressSink sink{[&](float f) {
                      if (f > 0) cancel->store(true);
                    },
                    cancel};
  // Called in process because the flag lives in this process's memory and a separate driver could
  // not see it.
  auto r = query_media("proxy", {mkv}, nullptr, cache, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
  // Neither a partial file nor a stored answer may remain. The folder itself must exist, as
  // is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(cache));
}

}  // namespace
}  // namespace quorla

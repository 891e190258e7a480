// The audio tools and Normalize end to end with the real ffmpeg, in process and through the driver;
// results measured by bare ffmpeg runs (ebur128, astats) and read by ffprobe.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "av/av_test_util.h"
#include "av/helper_text.h"
#include "av/tools.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

class AudioTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    fs::create_directories(dir_);
  }
  ConverterResult run(const std::string& label, const json& settings, const fs::path& file) {
    return run_media_tool(ToolRequest{label, {file}, settings, std::nullopt}, null_job_context());
  }
  // One astats value of a stretch of the first sound stream.
  double astat(const fs::path& file, double from, double length, const std::string& key) {
    auto log = run_command(fmt::format("ffmpeg -nostdin -hide_banner -ss {} -t {} -i {} -map 0:a:0 -af astats -f null - 2>&1",
                                       from, length, q(file)));
    auto value = log.rfind(key + ":");
    if (value == std::string::npos) return NAN;
    return std::stod(log.substr(value + key.size() + 1));
  }
  double integrated_loudness(const fs::path& file) {
    auto log = run_command("ffmpeg -nostdin -hide_banner -i " + q(file) + " -map 0:a:0 -af ebur128 -f null - 2>&1");
    return find_summary_number(log.substr(log.rfind("Summary:")), "I:").value_or(NAN);
  }

  TestHome home_;
  fs::path dir_;
};

TEST_F(AudioTools, TrimCopiesMp3AndReencodesWav) {
  const fs::path song = dir_ / "song.mp3";
  make_media("-f lavfi -i sine=f=330:r=44100:d=6 -f lavfi -i color=red:s=64x64:d=1 -frames:v 1 -map 0 -map 1 "
             "-c:a libmp3lame -b:a 128k -c:v png -disposition:v:0 attached_pic -id3v2_version 3",
             song);
  auto r = run("Trim", {{"start", 2}, {"end", 4}}, song);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, dir_ / "song trimmed.mp3");
  auto hashes = [](const fs::path& f) {
    return run_command("ffprobe -v error -select_streams a:0 -show_packets -show_data_hash md5 -show_entries "
                       "packet=data_hash -of csv=p=0 " + q(f) + " | grep -o 'MD5:[0-9a-f]*'");
  };
  const std::string cut = hashes(*r), whole = hashes(song);
  ASSERT_GT(cut.size(), 100u);
  EXPECT_NE(whole.find(cut), std::string::npos) << "the copy's packets are not a stretch of the source's";
  auto covers = streams_of(probe(*r), "video");
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0]["disposition"]["attached_pic"], 1);

  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=f=440:r=48000:d=10 -c:a pcm_s24le", wav);
  const std::string before = read_file(wav);
  ASSERT_TRUE(run("Trim", {{"start", 2}, {"end", 5}}, wav).ok());
  auto trimmed = probe(dir_ / "tone trimmed.wav");
  EXPECT_NEAR(duration_of(trimmed), 3.0, 0.002);
  EXPECT_EQ(streams_of(trimmed, "audio")[0]["codec_name"], "pcm_s24le");
  EXPECT_EQ(read_file(wav), before);

  const fs::path lead = dir_ / "lead.wav";
  make_media("-f lavfi -i anullsrc=r=48000:cl=mono:d=1.2 -f lavfi -i sine=f=440:r=48000:d=2 "
             "-filter_complex '[0][1]concat=n=2:v=0:a=1'",
             lead);
  ASSERT_TRUE(run("Trim", {{"trim_silence", true}}, lead).ok());
  EXPECT_NEAR(duration_of(probe(dir_ / "lead trimmed.wav")), 3.2 - 1.15, 0.01);
}

TEST_F(AudioTools, NormalizeReachesTheTarget) {
  const fs::path quiet = dir_ / "quiet.wav";
  make_media("-f lavfi -i sine=f=440:r=48000:d=6 -af volume=0.05", quiet);
  write_file(home_.tmp() / "p.json", "{}");
  auto end = run_driver(home_, "--section tools --params " + q(home_.tmp() / "p.json") + " Normalize " + q(quiet));
  ASSERT_EQ(end.code, 0) << end.out << end.err;
  EXPECT_NEAR(integrated_loudness(dir_ / "quiet normalized.wav"), -16, 1);

  const fs::path clip = dir_ / "clip.mp4";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=6 -f lavfi -i sine=f=440:r=48000:d=6 -af volume=0.05 "
             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
             clip);
  auto r = run("Normalize", json::object(), clip);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NEAR(integrated_loudness(*r), -16, 1);
  auto hashes = [](const fs::path& f) {
    return run_command("ffprobe -v error -select_streams v:0 -show_packets -show_data_hash md5 -show_entries "
                       "packet=data_hash -of csv=p=0 " + q(f));
  };
  EXPECT_EQ(hashes(*r), hashes(clip));

  const fs::path silent = dir_ / "silent.wav";
  make_media("-f lavfi -i anullsrc=r=48000:cl=mono:d=1", silent);
  EXPECT_EQ(run("Normalize", nullptr, silent).error(), "This file is silent.");
}

TEST_F(AudioTools, NormalizeTakesAnyLayoutAndASourceLouderThanFullScale) {
  // ffmpeg names no layout in any WMA it reads (nor in a WAV without a channel mask), and loudnorm
  // gives such sound back without one; a clipped tone measures above 0 LUFS, which loudnorm's
  // second pass does not take as measured. Each is saved at the target, in its own channels, and
  // so is a short sound.
  struct Case {
    const char* name;
    std::string args;
    int channels;
  } cases[] = {
      {"stereo.wma", "-f lavfi -i sine=f=440:d=3 -ac 2 -c:a wmav2", 2},
      {"unnamed.wav", "-f lavfi -i sine=f=440:d=3 -af 'pan=2c|c0=c0|c1=c0' -c:a pcm_s16le", 2},
      {"clipped.wav", "-f lavfi -i sine=f=1000:d=3 -af volume=40dB -ac 2 -c:a pcm_s16le", 2},
      // Shorter than loudnorm's 3 s window, with peaks that leave it no linear gain: its second
      // pass brought this pluck from -15.2 to -32 LUFS.
      {"pluck.wav", "-f lavfi -i \"aevalsrc='0.99*sin(2*PI*440*t)*exp(-6*t)':s=11025:d=1.3\" -c:a pcm_s16le", 1},
  };
  for (const auto& c : cases) {
    const fs::path source = dir_ / c.name;
    make_media(c.args, source);
    auto r = run("Normalize", nullptr, source);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    if (std::string_view(c.name) == "pluck.wav") {
      // Measured as the tool measures a sound that short: looped to 3 s.
      auto looped = run_command("ffmpeg -nostdin -hide_banner -i " + q(*r) +
                                " -af aloop=loop=-1:size=2147483647,atrim=duration=3,ebur128 -f null - 2>&1");
      EXPECT_NEAR(find_summary_number(looped.substr(looped.rfind("Summary:")), "I:").value_or(NAN), -16, 1);
    } else {
      EXPECT_NEAR(integrated_loudness(*r), -16, 1) << c.name;
    }
    EXPECT_EQ(streams_of(probe(*r), "audio").at(0).value("channels", 0), c.channels) << c.name;
  }
  ASSERT_GT(integrated_loudness(dir_ / "clipped.wav"), 0);
}

TEST_F(AudioTools, NormalizeSaysWhenItCannotReachTheTarget) {
  // A quiet tone with one click near full scale leaves loudnorm no linear gain: on a second of it its
  // fallback makes the copy quieter still, which is refused in plain words, with nothing written.
  auto clicked = [&](const std::string& name, double seconds) {
    const fs::path m4a = dir_ / name;
    make_media(fmt::format("-f lavfi -i 'aevalsrc=0.001*sin(2*PI*440*t)+if(between(t\\,0.3\\,0.3005)\\,0.9\\,0):"
                           "s=44100:d={}' -c:a aac",
                           seconds),
               m4a);
    return m4a;
  };
  const fs::path brief = clicked("click.m4a", 1);
  const double before = integrated_loudness(brief);
  auto refused = run("Normalize", nullptr, brief);
  ASSERT_FALSE(refused.ok());
  const std::string head = "The loudness of this file could not be changed.\nIt is at ";
  ASSERT_TRUE(refused.error().starts_with(head)) << refused.error();
  EXPECT_NEAR(std::stod(refused.error().substr(head.size())), before, 0.3) << refused.error();
  const auto would = refused.error().find(" LUFS, and Normalize would leave it at ");
  ASSERT_NE(would, std::string::npos) << refused.error();
  EXPECT_LT(std::stod(refused.error().substr(would + 39)), before) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" LUFS, not -16 LUFS.")) << refused.error();
  // Six seconds of it come closer without reaching -16: saved, and said so beside "Saved".
  const fs::path longer = clicked("long click.m4a", 6);
  auto job = null_job_context();
  auto saved = run_media_tool(ToolRequest{"Normalize", {longer}, nullptr, std::nullopt}, job);
  ASSERT_TRUE(saved.ok()) << saved.error();
  const double reached = integrated_loudness(*saved);
  EXPECT_GT(std::abs(reached + 16), 1.0);
  const std::string note = job.note_text();
  ASSERT_TRUE(note.starts_with("It is at ") && note.ends_with(" LUFS: it could not be brought to -16 LUFS.")) << note;
  EXPECT_NEAR(std::stod(note.substr(9)), reached, 0.5) << note;
  // A sound shorter than a loudness block (10 ms) is measured looped and brought to the target.
  const fs::path ten = dir_ / "ten.wav";
  make_media("-f lavfi -i sine=d=0.01:r=44100", ten);
  auto short_one = run("Normalize", nullptr, ten);
  ASSERT_TRUE(short_one.ok()) << short_one.error();
  auto looped = run_command("ffmpeg -nostdin -hide_banner -i " + q(*short_one) +
                            " -af aloop=loop=-1:size=2147483647,atrim=duration=3,ebur128 -f null - 2>&1");
  EXPECT_NEAR(find_summary_number(looped.substr(looped.rfind("Summary:")), "I:").value_or(NAN), -16, 1);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"click.m4a", "long click normalized.m4a", "long click.m4a",
                                                      "ten normalized.wav", "ten.wav"}));
}

TEST_F(AudioTools, SoundMixesChannels) {
  const fs::path stereo = dir_ / "talk.aif";
  make_media("-f lavfi -i sine=f=440:r=44100:d=2 -ac 2", stereo);
  auto r = run("Sound", {{"mode", "mono"}, {"loudness", false}}, stereo);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, dir_ / "talk sound.aif");
  EXPECT_EQ(streams_of(probe(*r), "audio")[0]["channels"], 1);
  EXPECT_EQ(run("Sound", {{"left", 0}, {"right", 0}}, stereo).error(),
            "With the volume at 0% the copy would be silent. Raise the volume first.");
  EXPECT_EQ(run("Sound", {{"loudness", false}}, stereo).error(),
            "Nothing to change. Turn on Even out volume or change the channels first.");
}

TEST_F(AudioTools, BleepHidesTheRange) {
  const fs::path talk = dir_ / "talk.wav";
  make_media("-f lavfi -i sine=f=300:r=48000:d=3", talk);
  ASSERT_TRUE(run("Bleep", {{"ranges", {{{"start", 1}, {"end", 2}}}}}, talk).ok());
  const fs::path beeped = dir_ / "talk bleeped.wav";
  const double tone = 2.0 * 1000 / 48000, source = 2.0 * 300 / 48000;
  EXPECT_NEAR(astat(beeped, 1.2, 0.6, "Zero crossings rate"), tone, tone * 0.05);
  EXPECT_NEAR(astat(beeped, 0.1, 0.8, "Zero crossings rate"), source, source * 0.05);
  EXPECT_NEAR(astat(beeped, 2.2, 0.7, "Zero crossings rate"), source, source * 0.05);

  ASSERT_TRUE(run("Bleep", {{"sound", "silence"}, {"ranges", {{{"start", 1}, {"end", 2}}}}}, talk).ok());
  EXPECT_LT(astat(dir_ / "talk bleeped (2).wav", 1.1, 0.8, "Peak level dB"), -90);
  EXPECT_EQ(run("Bleep", {{"ranges", {{{"start", 5}, {"end", 6}}}}}, talk).error(), "Mark at least one part to bleep.");
}

}  // namespace
}  // namespace quorla

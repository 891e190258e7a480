// The audio tools and Normalize end to end with the real ffmpeg, in process and through the driver;
// results measured by bare ffmpeg runs (ebur128, astats) and read by ffprobe.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "av/av_test_util.h"
#include "av/convert.h"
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

// Compress of an Ogg Vorbis asks libvorbis only for a rate its modes take at the sound's sample rate
// and channels (a mono 44.1 kHz sound of 50 kbit/s was asked 30 and failed, "encoder setup failed";
// past 50 kHz no managed mode exists at all): each saves a smaller Vorbis of the same sound.
TEST_F(AudioTools, CompressOfAnOggAsksVorbisForARateItTakes) {
  struct Case {
    const char* name;
    int sample_rate;
    int channels;
    const char* rate;  // of the source's encode
  } cases[] = {
      {"mono44", 44100, 1, "-b:a 50k"},
      {"mono32", 32000, 1, "-b:a 40k"},
      {"stereo96", 96000, 2, "-q:a 4"},
      {"stereo48", 48000, 2, "-b:a 192k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_ / (std::string(c.name) + ".ogg");
    make_media(fmt::format("-f lavfi -i anoisesrc=d=4:a=0.3:r={} -ac {} -c:a libvorbis {}", c.sample_rate,
                           c.channels, c.rate),
               source);
    auto r = run("Compress", json::object(), source);
    ASSERT_TRUE(r.ok()) << r.error();
    const auto sound = streams_of(probe(*r), "audio");
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_EQ(sound[0].value("codec_name", ""), "vorbis");
    EXPECT_EQ(sound[0].value("channels", 0), c.channels);
    EXPECT_EQ(sound[0].value("sample_rate", ""), std::to_string(c.sample_rate));
    EXPECT_NEAR(duration_of(probe(*r)), 4.0, 0.1);
    EXPECT_GT(astat(*r, 0.5, 3, "RMS level dB"), -30);
    EXPECT_LT(fs::file_size(*r), fs::file_size(source));
  }
}

TEST_F(AudioTools, SoundWiderThanTheFiltersIsCompressedAndNormalizedFromItsMixDown) {
  // 65 channels are more than ffmpeg's filters take: both tools work from our own 7.1 mix-down, as
  // conversion does, and say so. The tone of the last channel (the 65th) lands in FR alone.
  const fs::path wide = dir_ / "wide.wav";
  make_last_channel_tone(wide, 65, 3.5, home_.tmp() / "raw");
  struct Case {
    const char* tool;
    const char* written;
  } cases[] = {{"Compress", "wide compressed.flac"}, {"Normalize", "wide normalized.wav"}};
  for (const auto& c : cases) {
    auto job = null_job_context();
    auto r = run_media_tool(ToolRequest{c.tool, {wide}, nullptr, std::nullopt}, job);
    ASSERT_TRUE(r.ok()) << c.tool << ": " << r.error();
    EXPECT_EQ(*r, dir_ / c.written);
    EXPECT_EQ(job.note_text(), "Its 65 channels were mixed down to 8.") << c.tool;
    const auto sound = streams_of(probe(*r), "audio");
    ASSERT_EQ(sound.size(), 1u) << c.tool;
    EXPECT_EQ(sound[0].value("channels", 0), 8) << c.tool;
    EXPECT_NEAR(duration_of(probe(*r)), 3.5, 0.05) << c.tool;
    EXPECT_GT(channel_level(*r, "FR"), -45) << c.tool;
    for (const char* quiet : {"FL", "FC", "LFE", "SR"}) EXPECT_LT(channel_level(*r, quiet), -70) << c.tool << " " << quiet;
    if (std::string_view(c.tool) == "Normalize") {
      EXPECT_EQ(sound[0].value("channel_layout", ""), "7.1");
      EXPECT_NEAR(integrated_loudness(*r), -16, 1);
    }
  }
}

TEST_F(AudioTools, NormalizeKeepsUnnamedChannelsFullRange) {
  // A WAV without a channel mask: ffmpeg guesses the count's usual layout, whose LFE (the third of
  // 2.1, the fourth of 5.1, 6.1 and 7.1) loudness leaves out and a mix to stereo drops. Each such
  // count is written with full-range names instead. The tone is in the third channel, 2.1's LFE.
  // (loudnorm itself weighs channels by their place, not their names: past five it leaves out the
  // fourth and, past six, the seventh and eighth, whatever they are called.)
  struct Case {
    int channels;
    const char* written;
  } cases[] = {{3, "3.0"}, {6, "6.0"}, {7, "7.0"}, {8, "octagonal"}};
  for (const auto& c : cases) {
    const int loud = 2;
    std::string tones;
    for (int i = 0; i < c.channels; ++i) tones += std::string(i ? "|" : "") + (i == loud ? "0.05*sin(440*2*PI*t)" : "0");
    const fs::path wav = dir_ / fmt::format("{} channels.wav", c.channels);
    make_media("-f lavfi -i 'aevalsrc=" + tones + ":s=48000:d=3.5' -c:a pcm_s16le", wav);
    // Clear the mask of ffmpeg's WAVE_FORMAT_EXTENSIBLE header (20 bytes into the fmt chunk's data).
    std::string bytes = read_file(wav);
    const auto fmt_chunk = bytes.find("fmt ");
    ASSERT_NE(fmt_chunk, std::string::npos);
    bytes.replace(fmt_chunk + 8 + 20, 4, std::string(4, '\0'));
    write_file(wav, bytes);
    const std::string guessed = streams_of(probe(wav), "audio").at(0).value("channel_layout", "");
    ASSERT_TRUE(guessed.empty() || guessed == "unknown") << c.channels << " channels read as " << guessed;

    auto r = run("Normalize", nullptr, wav);
    ASSERT_TRUE(r.ok()) << c.channels << ": " << r.error();
    const auto sound = streams_of(probe(*r), "audio").at(0);
    EXPECT_EQ(sound.value("channels", 0), c.channels);
    EXPECT_EQ(sound.value("channel_layout", ""), c.written) << c.channels;
    EXPECT_NEAR(integrated_loudness(*r), -16, 1) << c.channels;
  }
  // The same three channels to MP3: the third is in the stereo mix.
  auto mp3 = convert_media(dir_ / "3 channels.wav", "MP3", null_job_context());
  ASSERT_TRUE(mp3.ok()) << mp3.error();
  EXPECT_GT(astat(*mp3, 0.5, 2, "RMS level dB"), -40);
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

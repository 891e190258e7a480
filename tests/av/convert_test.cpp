// Audio, video and GIF conversions end to end with the real ffmpeg: through the developer driver (as
// a drop on the menu) and in process where progress and cancelling are watched. Every output is
// read back by ffprobe or exiftool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "av/convert.h"
#include "av/av_test_util.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

constexpr const char* kClip =
    "-f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=2 -c:v libx264 -preset ultrafast "
    "-pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0 -c:a aac -shortest";

class MediaConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    fs::create_directories(dir_);
  }
  // A drop of `files` on `label`; the driver's JSON line.
  json drop(const std::string& label, const std::vector<fs::path>& files) {
    std::string args = label;
    for (const auto& f : files) args += " " + q(f);
    last_ = run_driver(home_, args);
    return json::parse(last_.out, nullptr, false);
  }
  bool no_scratch_left() const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(".~quorla-")) return false;
    return true;
  }

  TestHome home_;
  fs::path dir_;
  DriverRun last_;
};

TEST_F(MediaConvert, AudioTargetsKeepRateDepthTitleAndCover) {
  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=f=440:r=96000:d=1 -c:a pcm_s24le -metadata title=Tone", wav);

  ASSERT_EQ(drop("MP3", {wav})["ok"], true) << last_.out << last_.err;
  auto mp3 = probe(dir_ / "tone.mp3");
  ASSERT_EQ(streams_of(mp3, "audio").size(), 1u);
  EXPECT_EQ(streams_of(mp3, "audio")[0]["codec_name"], "mp3");
  EXPECT_EQ(streams_of(mp3, "audio")[0]["sample_rate"], "48000");
  EXPECT_EQ(exif_tag(dir_ / "tone.mp3", "-ID3v2_3:Title"), "Tone");

  ASSERT_EQ(drop("FLAC", {wav})["ok"], true) << last_.out;
  auto flac = streams_of(probe(dir_ / "tone.flac"), "audio");
  ASSERT_EQ(flac.size(), 1u);
  EXPECT_EQ(flac[0]["bits_per_raw_sample"], "24");

  // A conversion to WAV of a WAV writes a numbered copy at 16 bits.
  ASSERT_EQ(drop("WAV", {wav})["ok"], true) << last_.out;
  EXPECT_EQ(streams_of(probe(dir_ / "tone (2).wav"), "audio")[0]["codec_name"], "pcm_s16le");

  const fs::path song = dir_ / "song.mp3";
  make_media("-f lavfi -i sine=f=330:r=44100:d=1 -f lavfi -i color=red:s=64x64:d=1 -frames:v 1 -map 0 -map 1 "
             "-c:a libmp3lame -c:v png -disposition:v:0 attached_pic -id3v2_version 3",
             song);
  ASSERT_EQ(drop("FLAC", {song})["ok"], true) << last_.out;
  auto covered = streams_of(probe(dir_ / "song.flac"), "video");
  ASSERT_EQ(covered.size(), 1u);
  EXPECT_EQ(covered[0]["disposition"]["attached_pic"], 1);
  ASSERT_EQ(drop("OGG", {song})["ok"], true) << last_.out;
  auto ogg = probe(dir_ / "song.ogg");
  EXPECT_TRUE(streams_of(ogg, "video").empty());
  EXPECT_EQ(streams_of(ogg, "audio")[0]["codec_name"], "vorbis");

  for (auto [label, ext, codec] : {std::tuple{"M4A", "m4a", "aac"}, {"OPUS", "opus", "opus"}, {"AIFF", "aiff", "pcm_s16be"},
                                   {"WMA", "wma", "wmav2"}}) {
    ASSERT_EQ(drop(label, {song})["ok"], true) << label << last_.out;
    auto out = streams_of(probe(dir_ / (std::string("song.") + ext)), "audio");
    ASSERT_EQ(out.size(), 1u) << label;
    EXPECT_EQ(out[0]["codec_name"], codec) << label;
  }
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, VideoTargetsCopyWhatTheyCanAndEncodeTheRest) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media(kClip, clip);
  const auto source_packets = packet_sizes(clip, "v:0");
  ASSERT_EQ(source_packets.size(), 50u);
  for (auto [label, ext] : {std::pair{"MKV", "mkv"}, {"MOV", "mov"}}) {
    ASSERT_EQ(drop(label, {clip})["ok"], true) << label << last_.out << last_.err;
    EXPECT_EQ(packet_sizes(dir_ / (std::string("clip.") + ext), "v:0"), source_packets) << label;
  }
  ASSERT_EQ(drop("MKV", {clip})["ok"], true);
  EXPECT_TRUE(fs::exists(dir_ / "clip (2).mkv"));

  struct Case {
    const char* label;
    const char* ext;
    const char* video;
    const char* audio;
    const char* tag;
  } cases[] = {{"WEBM", "webm", "vp9", "opus", nullptr},
               {"AVI", "avi", "mpeg4", "mp3", "XVID"},
               {"WMV", "wmv", "wmv2", "wmav2", nullptr}};
  for (const auto& c : cases) {
    ASSERT_EQ(drop(c.label, {clip})["ok"], true) << c.label << last_.out;
    auto report = probe(dir_ / (std::string("clip.") + c.ext));
    ASSERT_EQ(streams_of(report, "video").size(), 1u) << c.label;
    EXPECT_EQ(streams_of(report, "video")[0]["codec_name"], c.video);
    EXPECT_EQ(streams_of(report, "audio")[0]["codec_name"], c.audio);
    if (c.tag) {
      EXPECT_STRCASEEQ(streams_of(report, "video")[0]["codec_tag_string"].get<std::string>().c_str(), c.tag);
    }
  }

  const fs::path wide = dir_ / "wide.mkv";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p", wide);
  ASSERT_EQ(drop("MP4", {wide})["ok"], true) << last_.out;
  auto mp4 = streams_of(probe(dir_ / "wide.mp4"), "video");
  EXPECT_EQ(mp4[0]["codec_name"], "h264");
  EXPECT_EQ(mp4[0]["pix_fmt"], "yuv420p");

  // The video's sound as MP3; a video without sound has none to give.
  ASSERT_EQ(drop("MP3", {clip})["ok"], true);
  EXPECT_EQ(streams_of(probe(dir_ / "clip.mp3"), "audio").size(), 1u);
  auto silent = drop("MP3", {wide});
  EXPECT_EQ(silent["ok"], false);
  EXPECT_EQ(silent["message"], "This file has no sound to convert.") << silent;
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, GifInAndOut) {
  const fs::path gif = dir_ / "anim.gif";
  make_media("-f lavfi -i testsrc2=s=161x121:r=10:d=1", gif);
  ASSERT_EQ(drop("MP4", {gif})["ok"], true) << last_.out << last_.err;
  auto report = probe(dir_ / "anim.mp4");
  auto v = streams_of(report, "video");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]["codec_name"], "h264");
  EXPECT_EQ(v[0]["width"].get<int>() % 2, 0);
  EXPECT_EQ(v[0]["height"].get<int>() % 2, 0);
  EXPECT_TRUE(streams_of(report, "audio").empty());

  const fs::path longer = dir_ / "long.mp4";
  make_media("-f lavfi -i testsrc2=s=96x72:r=25:d=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", longer);
  ASSERT_EQ(drop("GIF", {longer})["ok"], true) << last_.out;
  auto out = probe(dir_ / "long.gif", "-count_frames");
  EXPECT_NEAR(duration_of(out), 15.0, 0.2);
  EXPECT_EQ(std::stoi(streams_of(out, "video")[0]["nb_read_frames"].get<std::string>()), 180);
}

TEST_F(MediaConvert, ForcedEncoderFailureFallsBackAndDebugLinesShow) {
  const fs::path clip = dir_ / "wide.mov";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p", clip);
  home_.set("QUORLA_AV_DEBUG", std::string("1"));
  home_.set("QUORLA_AV_BREAK", std::string("libx264"));
  auto end = drop("MP4", {clip});
  ASSERT_EQ(end["ok"], true) << last_.out << last_.err;
  EXPECT_EQ(streams_of(probe(dir_ / "wide.mp4"), "video")[0]["codec_name"], "mpeg4");
  EXPECT_EQ(end["message"], "Saved wide.mp4. Its picture is MPEG-4 Part 2, not H.264: the H.264 encoder could not take it.");
  const std::string& err = last_.err;
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("quorla-av: hardware H.264 encoder: none\n"), 1u) << err;
  EXPECT_EQ(count("quorla-av: ffmpeg -nostdin"), 2u) << err;
  EXPECT_EQ(count("quorla-av: failed (Some(1)):\n"), 1u) << err;
  EXPECT_NE(err.find("opening encoder"), std::string::npos);
}

TEST_F(MediaConvert, RefusedWriteReadsCouldNotSaveHere) {
  // A stand-in ffmpeg that answers like one whose output folder refuses writes.
  const fs::path vendor = home_.root() / "vendor";
  fs::create_directories(vendor / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", vendor / "ffmpeg" / "ffprobe");
  write_file(vendor / "ffmpeg" / "ffmpeg",
             "#!/bin/sh\necho 'some line' >&2\necho '/x/out.mp3: Permission denied' >&2\nexit 1\n");
  fs::permissions(vendor / "ffmpeg" / "ffmpeg", fs::perms::owner_all);
  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=d=0.2", wav);
  home_.set("QUORLA_VENDOR", vendor);
  auto end = drop("MP3", {wav});
  EXPECT_EQ(end["ok"], false);
  EXPECT_EQ(end["message"], "Could not save here.") << end;
  EXPECT_EQ(end["detail"], "some line\n/x/out.mp3: Permission denied") << end;
}

TEST_F(MediaConvert, FramesLargerThanTheEncoderTakesAreRefusedBeforeFfmpegReadsThem) {
  // One 8192 x 8192 frame (a few hundred KB as MJPEG) took the VP9 encoder past 4 GiB: the job is
  // refused by the frame's size, and ffmpeg (a stand-in that logs its arguments and runs the real
  // one) never opens the file.
  const fs::path big = dir_ / "big.mkv";
  make_media("-f lavfi -i color=c=blue:s=8192x8192 -frames:v 1 -c:v mjpeg -q:v 31", big);
  const fs::path vendor = home_.root() / "vendor", log = home_.root() / "ffmpeg.log";
  fs::create_directories(vendor / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", vendor / "ffmpeg" / "ffprobe");
  write_file(vendor / "ffmpeg" / "ffmpeg", "#!/bin/sh\necho \"$@\" >> " + q(log) + "\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(vendor / "ffmpeg" / "ffmpeg", fs::perms::owner_all);
  home_.set("QUORLA_VENDOR", vendor);
  auto end = drop("WEBM", {big});
  EXPECT_EQ(end["ok"], false) << end;
  EXPECT_EQ(end["message"], "This video could not be converted.") << end;
  EXPECT_EQ(end["detail"],
            "Its frames are 8192 x 8192 pixels: the VP9 encoder takes at most 14,745,600 pixels a frame, 8,192 on a side.");
  EXPECT_EQ(read_file(log).find(big.string()), std::string::npos) << read_file(log);
  EXPECT_FALSE(fs::exists(dir_ / "big.webm"));
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, TheLargestFrameTheVp9EncoderTakesConvertsWithinTheHelperCeiling) {
  // One frame of 5120 x 2880 (the encoder keeps some 25 frames ahead: a frame of 8192 x 4352 failed
  // to allocate there with the converter's generic message).
  const fs::path clip = dir_ / "fivek.avi";
  make_media("-f lavfi -i testsrc2=s=5120x2880:r=25:d=0.04 -c:v mjpeg -q:v 8 -pix_fmt yuvj420p", clip);
  auto end = drop("WEBM", {clip});
  EXPECT_EQ(end["ok"], true) << end;
  const auto pictures = streams_of(probe(dir_ / "fivek.webm"), "video");
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].value("codec_name", ""), "vp9");
  EXPECT_EQ(pictures[0].value("width", 0), 5120);
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, LargeFramesToMp4AreH264WithinTheHelperCeiling) {
  // libx264 with its own 22 threads could not open its encoder under the helper ceiling from about
  // 3200 x 1800 up, and the conversion fell through to MPEG-4 Part 2 without a word.
  for (const char* size : {"3840x2160", "5120x2880", "7680x4352"}) {
    const fs::path clip = dir_ / fmt::format("big-{}.avi", size);
    make_media(fmt::format("-f lavfi -i testsrc2=s={}:r=25:d=0.12 -c:v mjpeg -q:v 20 -pix_fmt yuvj420p", size), clip);
    auto end = drop("MP4", {clip});
    ASSERT_EQ(end["ok"], true) << size << end << last_.err;
    EXPECT_EQ(end["message"], fmt::format("Saved big-{}.mp4", size)) << end;
    const auto pictures = streams_of(probe(dir_ / fmt::format("big-{}.mp4", size)), "video");
    ASSERT_EQ(pictures.size(), 1u) << size;
    EXPECT_EQ(pictures[0].value("codec_name", ""), "h264") << size;
    EXPECT_EQ(fmt::format("{}x{}", pictures[0].value("width", 0), pictures[0].value("height", 0)), size);
  }
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, ResultsWithoutASampleOrFrameAreNeverPlaced) {
  // ffmpeg reads such sources without a complaint that fails the run and writes a file of no samples.
  // An M4A whose sound data is gone, only its header and tags left (ffmpeg's own file, cut before mdat).
  const fs::path whole = home_.root() / "whole.m4a";
  make_media("-f lavfi -i sine=d=1 -metadata title=Tags -c:a aac -movflags +faststart", whole);
  const std::string bytes = read_file(whole);
  const fs::path m4a = dir_ / "tags-only.m4a";
  write_file(m4a, bytes.substr(0, bytes.find("mdat") - 4));
  // A WMA whose header promises sound and which has no packet.
  const fs::path wma = dir_ / "no-packet.wma";
  make_media("-f lavfi -i anullsrc=r=44100:cl=stereo -frames:a 0 -metadata title=Tags -c:a wmav2", wma);
  // An MP3 of an ID3 tag alone: ffprobe cannot read it at all.
  const fs::path mp3 = dir_ / "tags-only.mp3";
  write_file(mp3, std::string("ID3\x03\0\0\0\0\0\x11TIT2\0\0\0\x07\0\0\0Tags!!", 27));
  // A video whose pictures are gone the same way.
  const fs::path mp4_whole = home_.root() / "whole.mp4";
  make_media("-f lavfi -i testsrc2=s=160x120:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart",
             mp4_whole);
  const std::string movie = read_file(mp4_whole);
  const fs::path mp4 = dir_ / "no-frames.mp4";
  write_file(mp4, movie.substr(0, movie.find("mdat") - 4));

  struct Case {
    fs::path file;
    std::vector<const char*> labels;
    const char* message;
    const char* detail;
  } cases[] = {
      // The sources hold no sound (picture) either: the answer every road gives them.
      {m4a, {"MP3", "WAV", "FLAC", "M4A", "OGG", "OPUS"}, "This file could not be read.", "it holds no sound"},
      {wma, {"MP3", "WAV", "FLAC", "M4A", "OGG", "OPUS"}, "This file could not be read.", "it holds no sound"},
      {mp3, {"WAV"}, "This file could not be read.", nullptr},
      {mp4, {"MKV"}, "This file could not be read.", "it holds no picture"},  // copied
      {mp4, {"MOV", "WEBM", "GIF"}, nullptr, nullptr},  // the encoders themselves fail on no frame
      {mp4, {"MP3"}, "This file has no sound to convert.", nullptr},
  };
  for (const auto& c : cases) {
    for (const char* label : c.labels) {
      auto end = drop(label, {c.file});
      EXPECT_EQ(end["ok"], false) << c.file.filename() << " " << label << end;
      if (c.message) {
        EXPECT_EQ(end["message"], c.message) << c.file.filename() << " " << label;
      }
      if (c.detail) {
        EXPECT_EQ(end["detail"], c.detail) << c.file.filename() << " " << label << end;
      }
    }
  }
  // Nothing beside the sources: no result, no scratch file.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"no-frames.mp4", "no-packet.wma", "tags-only.m4a", "tags-only.mp3"}));
}

TEST_F(MediaConvert, OpusKeepsTheChannelsOfEachLayout) {
  // 4.0 is no layout Opus stores: it was spread to 5.0. Every count Opus stores keeps its channels.
  struct Case {
    const char* layout;
    int channels;
    const char* written;
  } cases[] = {{"4.0", 4, "quad"}, {"3.0", 3, "3.0"}, {"quad", 4, "quad"}, {"5.1(side)", 6, "5.1"},
               {"6.1", 7, "6.1"}, {"7.1", 8, "7.1"}};
  for (const auto& c : cases) {
    const std::string name = fmt::format("ch{}", c.channels) + (std::string(c.layout) == "4.0" ? "-40" : "");
    const fs::path wav = dir_ / (name + ".wav");
    make_media(fmt::format("-f lavfi -i sine=d=0.3:r=48000 -af 'aformat=channel_layouts={}' -c:a pcm_s16le", c.layout), wav);
    ASSERT_EQ(drop("OPUS", {wav})["ok"], true) << c.layout << last_.out;
    const auto sound = streams_of(probe(dir_ / (name + ".opus")), "audio");
    ASSERT_EQ(sound.size(), 1u) << c.layout;
    EXPECT_EQ(sound[0].value("channels", 0), c.channels) << c.layout;
    EXPECT_EQ(sound[0].value("channel_layout", ""), c.written) << c.layout;
  }
}

// The RMS level (dB) of one named channel of a file's first sound stream; -inf for silence.
double channel_level(const fs::path& file, const std::string& channel) {
  auto log = run_command("ffmpeg -nostdin -hide_banner -i " + q(file) + " -af 'pan=mono|c0=" + channel +
                         ",astats=measure_overall=RMS_level:measure_perchannel=none' -f null - 2>&1");
  const auto at = log.rfind("RMS level dB: ");
  if (at == std::string::npos) return NAN;
  const std::string value = log.substr(at + 14, log.find('\n', at) - at - 14);
  return value.starts_with("-inf") ? -INFINITY : std::stod(value);
}

TEST_F(MediaConvert, WmaKeepsItsFirstSamplesAtEveryRate) {
  // ffmpeg's WMA decoder gives nothing back for the first frame (its size follows the rate): a
  // 30 ms tone at the very start is still in the copy, at the rate WMA takes, from any layout.
  struct Case {
    int rate;
    const char* layout;
    const char* written_rate;
  } cases[] = {{44100, "stereo", "44100"}, {96000, "mono", "48000"}, {22050, "stereo", "22050"},
               {16000, "2c", "16000"}};
  for (const auto& c : cases) {
    const fs::path wav = dir_ / fmt::format("burst{}.wav", c.rate);
    make_media(fmt::format("-f lavfi -i 'sine=f=440:r={}:d=0.03' -af 'apad=whole_dur=0.5,{}' -c:a pcm_s16le", c.rate,
                           std::string(c.layout) == "2c" ? "pan=2c|c0=c0|c1=c0" : "aformat=channel_layouts=" +
                                                                                     std::string(c.layout)),
               wav);
    auto end = drop("WMA", {wav});
    ASSERT_EQ(end["ok"], true) << c.rate << end;
    const fs::path wma = dir_ / fmt::format("burst{}.wma", c.rate);
    EXPECT_EQ(streams_of(probe(wma), "audio").at(0).value("sample_rate", ""), c.written_rate) << c.rate;
    auto level = run_command("ffmpeg -nostdin -hide_banner -i " + q(wma) +
                             " -af 'asetpts=PTS-STARTPTS,atrim=end=0.025,astats=measure_overall=RMS_level:measure_perchannel=none' -f null - 2>&1");
    const auto at = level.rfind("RMS level dB: ");
    ASSERT_NE(at, std::string::npos) << level;
    EXPECT_GT(std::stod(level.substr(at + 14)), -30) << c.rate << " " << level.substr(at);
  }
}

TEST_F(MediaConvert, MoreChannelsThanOpusAndVorbisNameAreMixedDownAndSaidSo) {
  // Channels without names (nine and sixteen from aevalsrc; 64, 65 and 255 written raw, a tone in
  // the last channel only) and nine named ones: every count becomes 7.1 in Opus and Ogg, with the
  // sentence beside "Saved", never ffmpeg's words. Up to 64 channels ffmpeg's filters mix them, past
  // that our own mixer, the same way: channel c goes to the (c mod 7)-th full-range channel of 7.1.
  auto tones = [](int n) {
    std::string e;
    for (int i = 0; i < n; ++i) e += fmt::format("{}0.1*sin({}*2*PI*t)", i ? "|" : "", 200 + 10 * i);
    return e;
  };
  make_media("-f lavfi -i 'aevalsrc=" + tones(9) + ":s=48000:d=0.3' -c:a pcm_s16le", dir_ / "nine.wav");
  make_media("-f lavfi -i 'aevalsrc=" + tones(16) + ":s=48000:d=0.3' -c:a pcm_s16le", dir_ / "sixteen.wav");
  std::string named;
  for (int i = 0; i < 9; ++i) named += fmt::format(" -f lavfi -i sine=f={}:d=0.3:r=48000", 200 + 10 * i);
  make_media(named + " -filter_complex amerge=inputs=9 -c:a pcm_s16le", dir_ / "named.wav");
  auto last_channel_tone = [&](const std::string& name, int channels) {
    const int frames = 48000 * 3 / 10;
    std::string raw(static_cast<std::size_t>(frames) * channels * 2, '\0');
    for (int f = 0; f < frames; ++f) {
      const auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * f / 48000.0));
      const std::size_t at = (static_cast<std::size_t>(f) * channels + channels - 1) * 2;
      raw[at] = static_cast<char>(v & 0xff);
      raw[at + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    write_file(home_.tmp() / "raw", raw);
    make_media(fmt::format("-f s16le -channels {} -sample_rate 48000 -i {} -c:a pcm_s16le", channels, q(home_.tmp() / "raw")),
               dir_ / (name + ".wav"));
  };
  last_channel_tone("sixty-four", 64);
  last_channel_tone("sixty-five", 65);
  last_channel_tone("wide", 255);
  constexpr const char* kFullRange[] = {"FL", "FR", "FC", "BL", "BR", "SL", "SR"};
  struct Case {
    const char* name;
    int channels;
    bool last_only;  // the tone is in the last channel alone
  } cases[] = {{"nine", 9, false},       {"sixteen", 16, false},   {"named", 9, false},
               {"sixty-four", 64, true}, {"sixty-five", 65, true}, {"wide", 255, true}};
  for (const auto& c : cases) {
    const fs::path wav = dir_ / (std::string(c.name) + ".wav");
    ASSERT_EQ(streams_of(probe(wav), "audio").at(0).value("channels", 0), c.channels) << c.name;
    for (const char* ext : {"opus", "ogg", "m4a", "flac"}) {
      std::string label = ext;
      for (char& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      auto end = drop(label, {wav});
      ASSERT_EQ(end["ok"], true) << c.name << " " << label << end;
      EXPECT_EQ(end["message"], fmt::format("Saved {}.{}. Its {} channels were mixed down to 8.", c.name, ext, c.channels));
      const fs::path out = dir_ / fmt::format("{}.{}", c.name, ext);
      const auto sound = streams_of(probe(out), "audio");
      ASSERT_EQ(sound.size(), 1u) << c.name << " " << label;
      EXPECT_EQ(sound[0].value("channels", 0), 8) << c.name << " " << label;
      // (ffmpeg's FLAC muxer writes no channel mask for 7.1: its reader names none.)
      if (label != "FLAC") {
        EXPECT_EQ(sound[0].value("channel_layout", ""), "7.1") << c.name << " " << label;
      }
      if (label == "FLAC") continue;
      if (!c.last_only) {
        // Sound in the front left channel (the first source channel is in it, whatever the count).
        EXPECT_GT(channel_level(out, "FL"), -60) << c.name << " " << label;
        continue;
      }
      // The last channel's tone in its full-range channel alone; the LFE gets nothing.
      const std::string loud = kFullRange[(c.channels - 1) % 7];
      for (const char* channel : {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}) {
        const double level = channel_level(out, channel);
        if (channel == loud) {
          EXPECT_GT(level, -45) << c.name << " " << label << " " << channel;
        } else {
          EXPECT_LT(level, -70) << c.name << " " << label << " " << channel;
        }
      }
    }
  }
  // WAV and AIFF hold every channel.
  for (const char* label : {"WAV", "AIFF"}) {
    auto end = drop(label, {dir_ / "nine.wav"});
    ASSERT_EQ(end["ok"], true) << label << end;
    EXPECT_EQ(streams_of(probe(std::string(end["detail"])), "audio").at(0).value("channels", 0), 9) << label;
  }
  // A video's sound in WEBM is Opus too: the same 7.1, and the same sentence.
  make_media("-f lavfi -i testsrc2=s=64x48:r=10:d=0.3 -i " + q(dir_ / "nine.wav") +
             " -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest",
             dir_ / "nine.mkv");
  auto webm = drop("WEBM", {dir_ / "nine.mkv"});
  ASSERT_EQ(webm["ok"], true) << webm;
  EXPECT_EQ(webm["message"], "Saved nine.webm. Its 9 channels were mixed down to 8.");
  const auto webm_sound = streams_of(probe(dir_ / "nine.webm"), "audio");
  ASSERT_EQ(webm_sound.size(), 1u);
  EXPECT_EQ(webm_sound[0].value("channels", 0), 8);
  EXPECT_EQ(webm_sound[0].value("channel_layout", ""), "7.1");
  // MP3 takes stereo from the same mix, and says nothing: every MP3 of 3 or more channels is stereo.
  for (const char* name : {"sixty-four", "sixty-five"}) {
    auto end = drop("MP3", {dir_ / (std::string(name) + ".wav")});
    ASSERT_EQ(end["ok"], true) << name << end;
    EXPECT_EQ(end["message"], fmt::format("Saved {}.mp3", name));
    const fs::path mp3 = dir_ / (std::string(name) + ".mp3");
    EXPECT_EQ(streams_of(probe(mp3), "audio").at(0).value("channels", 0), 2) << name;
    EXPECT_GT(channel_level(mp3, std::string(name) == "sixty-four" ? "FL" : "FR"), -50) << name;
  }
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, MessagesOfTheEntry) {
  auto sink = null_job_context();
  const fs::path wav = dir_ / "tone.wav";
  make_media("-f lavfi -i sine=d=0.2", wav);
  struct Case {
    fs::path file;
    const char* label;
    std::string want;
  } cases[] = {
      {wav, "MP4", "Quorla cannot convert this file to MP4."},
      {"/no/such/folder/x.wav", "XYZ", "Quorla cannot convert this file to XYZ."},
      {dir_ / "gone.wav", "MP3", "This file could not be found.\n" + (dir_ / "gone.wav").string()},
      {dir_ / "anim.gif", "GIF", "Quorla cannot convert this file to GIF."},
  };
  make_media("-f lavfi -i testsrc2=s=32x32:r=5:d=0.4", dir_ / "anim.gif");
  for (const auto& c : cases) {
    auto r = convert_media(c.file, c.label, sink);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error(), c.want);
  }
  auto damaged = dir_ / "damaged.mp4";
  write_file(damaged, "not a movie at all");
  auto r = convert_media(damaged, "MKV", sink);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("This file could not be read.\n")) << r.error();
  EXPECT_EQ(read_file(damaged), "not a movie at all");
  EXPECT_TRUE(no_scratch_left());
}

TEST_F(MediaConvert, ProgressEndsAtOneAfterPlacingAndCancelLeavesNothing) {
  const fs::path clip = dir_ / "clip.mp4";
  make_media(kClip, clip);
  std::mutex mu;
  std::vector<float> reports;
  bool placed_at_end = false;
  ProgressSink sink{[&](float f) {
                      std::lock_guard lock(mu);
                      reports.push_back(f);
                      if (f == 1.0f) placed_at_end = fs::exists(dir_ / "clip.webm");
                    },
                    make_cancel_flag()};
  auto done = convert_media(clip, "WEBM", job_context_with_folder(sink, std::nullopt));
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, dir_ / "clip.webm");
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back(), 1.0f);
  EXPECT_TRUE(placed_at_end);
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_LT(reports[i], 1.0f);

  // Cancelled mid-encode: the first report past the start sets the flag.
  const fs::path big = dir_ / "big.mp4";
  make_media("-f lavfi -i testsrc2=s=640x480:r=25:d=20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", big);
  const auto before = read_file(big);
  auto cancel = make_cancel_flag();
  ProgressSink cancelling{[&](float f) {
                            if (f > 0) cancel->store(true);
                          },
                          cancel};
  auto r = convert_media(big, "WEBM", job_context_with_folder(cancelling, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
  EXPECT_TRUE(no_scratch_left());
  EXPECT_FALSE(fs::exists(dir_ / "big.webm"));
  EXPECT_EQ(read_file(big), before);
}

TEST_F(MediaConvert, DefaultCompressKeepsTheContainer) {
  const fs::path clip = dir_ / "clip.m4v";
  make_media(kClip + std::string(" -f mp4"), clip);
  auto r = compress_video_same_format(clip, "Compress", null_job_context());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, dir_ / "clip compressed.m4v");
  EXPECT_EQ(streams_of(probe(*r), "video")[0]["codec_name"], "h264");
  write_file(dir_ / "old.mpg", "x");
  auto mpg = compress_video_same_format(dir_ / "old.mpg", "Compress", null_job_context());
  ASSERT_FALSE(mpg.ok());
  EXPECT_EQ(mpg.error(), "Compress is not available for this file.");
  EXPECT_EQ(compress_video_same_format(clip, "Shrink", null_job_context()).error(),
            "Shrink is not available for this file.");
}

}  // namespace
}  // namespace quorla

// One answer for one sound file on every road that reads it: each damaged fixture (no sound past its
// start, in several shapes) is refused with the same message by every conversion, tool and window
// query; each odd-but-whole one (10 ms, 9.5 ms, a short clip) is taken by all of them, and each result
// decodes to sound past its start. And what a result holds is read from its own ffmpeg run: an MP3 of
// a clip runs one ffprobe and one ffmpeg.
#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "av/av_test_util.h"
#include "av/convert.h"
#include "av/query.h"
#include "av/tools.h"
#include "base/file_io.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Samples of the first sound stream that a reader gets at or after the file's start (0 when none),
// or anywhere (`anywhere`).
std::size_t samples_past_start(const fs::path& file, bool anywhere = false) {
  auto r = run_command_line("ffmpeg -nostdin -v error -i " + q(file) + " -map 0:a:0 " +
                            (anywhere ? "" : "-af atrim=start=0 ") + "-ac 1 -f s16le - 2>/dev/null | wc -c");
  return r.status == 0 ? std::stoul(r.out) / 2 : 0;
}

// ffmpeg's MP3 with the encoder delay of its header (ffmpeg's own "Lavc" tag) set past its frames:
// every sample ffmpeg decodes then lies before the file's start, as in an MP3 whose header lies.
void move_start_past_the_sound(const fs::path& mp3) {
  std::string bytes = read_file(mp3);
  const auto info = bytes.find("Info");
  ASSERT_NE(info, std::string::npos);
  auto tag = bytes.find("Lavc", info);
  if (tag == std::string::npos) tag = bytes.find("LAME", info);
  ASSERT_NE(tag, std::string::npos);
  const std::uint32_t delay = 2000, padding = 780;
  bytes[tag + 21] = static_cast<char>(delay >> 4);
  bytes[tag + 22] = static_cast<char>(((delay & 0xf) << 4) | (padding >> 8));
  bytes[tag + 23] = static_cast<char>(padding & 0xff);
  write_file(mp3, bytes);
}

// The encoder's padding in ffmpeg's MP3 header set past the end of its sound, as some writers count
// it: ffmpeg then gives back what the header places before the start, all of it.
void pad_past_the_sound(const fs::path& mp3, std::uint32_t padding) {
  std::string bytes = read_file(mp3);
  const auto info = bytes.find("Info");
  ASSERT_NE(info, std::string::npos);
  const auto tag = bytes.find("Lavc", info);
  ASSERT_NE(tag, std::string::npos);
  const std::uint32_t delay = (std::uint32_t{static_cast<unsigned char>(bytes[tag + 21])} << 4) |
                              (static_cast<unsigned char>(bytes[tag + 22]) >> 4);
  bytes[tag + 22] = static_cast<char>(((delay & 0xf) << 4) | (padding >> 8));
  bytes[tag + 23] = static_cast<char>(padding & 0xff);
  write_file(mp3, bytes);
}

// The first `count` frames of sound after an MP3's header frame (MPEG-1 layer III) keep their
// headers and carry garbage: ffmpeg reports a decoding error for each and decodes the rest.
void scramble_first_mp3_frames(const fs::path& mp3, int count) {
  std::string b = read_file(mp3);
  constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  constexpr int kRates[] = {44100, 48000, 32000};
  std::size_t at = b.find("Info");
  ASSERT_NE(at, std::string::npos);
  int frames = -1;  // the header frame holding "Info" comes first
  at = b.rfind('\xff', at);
  while (at + 4 <= b.size() && frames < count) {
    const auto h1 = static_cast<unsigned char>(b[at + 1]), h2 = static_cast<unsigned char>(b[at + 2]);
    ASSERT_EQ(static_cast<unsigned char>(b[at]), 0xff);
    ASSERT_EQ(h1 & 0xfe, 0xfa) << "not an MPEG-1 layer III frame";
    ASSERT_TRUE((h2 >> 4) > 0 && (h2 >> 4) < 15 && ((h2 >> 2) & 3) < 3);
    const std::size_t length = 144 * kKbps[h2 >> 4] * 1000 / kRates[(h2 >> 2) & 3] + ((h2 >> 1) & 1);
    if (frames >= 0)
      for (std::size_t k = at + 4; k < at + length && k < b.size(); ++k) b[k] = static_cast<char>(0xaa);
    at += length;
    ++frames;
  }
  ASSERT_EQ(frames, count);
  write_file(mp3, b);
}

std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) | (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}
void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Every sample table of an M4A emptied in place (its counts set to 0): the track stays, no sample does.
void empty_the_sample_tables(std::string& b, std::size_t at, std::size_t end) {
  while (at + 8 <= end) {
    const std::uint32_t size = be32(b, at);
    if (size < 8 || at + size > end) return;
    const std::string type = b.substr(at + 4, 4);
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
      empty_the_sample_tables(b, at + 8, at + size);
    if (type == "stts" || type == "stsc" || type == "stco" || type == "stss") put_be32(b, at + 12, 0);
    if (type == "stsz") {
      put_be32(b, at + 12, 0);
      put_be32(b, at + 16, 0);
    }
    at += size;
  }
}

// A WMA whose packets keep their headers and carry noise where the sound was.
void scramble_wma_packets(const fs::path& wma) {
  std::string b = read_file(wma);
  const unsigned char data_guid[] = {0x36, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                     0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
  const auto data = b.find(std::string(reinterpret_cast<const char*>(data_guid), sizeof data_guid));
  ASSERT_NE(data, std::string::npos);
  const unsigned char props_guid[] = {0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11,
                                      0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};
  const auto props = b.find(std::string(reinterpret_cast<const char*>(props_guid), sizeof props_guid));
  ASSERT_NE(props, std::string::npos);
  std::uint32_t packet = 0;
  std::memcpy(&packet, b.data() + props + 24 + 68, 4);  // the minimum data packet size (little-endian)
  ASSERT_GT(packet, 24u);
  for (std::size_t at = data + 50; at + packet <= b.size(); at += packet)
    for (std::size_t k = at + 24; k < at + packet; ++k) b[k] = static_cast<char>((k * 131 + 7) & 0xff);
  write_file(wma, b);
}

class MediaCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "media";
    fs::create_directories(dir_);
  }

  // What one road answers: ok with the placed file, or the whole message.
  struct Answer {
    bool ok = false;
    std::string text;
    fs::path output;
    bool operator==(const Answer& o) const { return ok == o.ok && (ok || text == o.text); }
  };
  struct Road {
    std::string name;
    std::function<Answer(const fs::path&)> run;
  };

  static Answer of(const ConverterResult& r) { return r.ok() ? Answer{true, "", *r} : Answer{false, r.error(), {}}; }

  std::vector<Road> sound_roads() {
    std::vector<Road> roads;
    for (const char* label : {"MP3", "M4A", "WAV", "FLAC", "OGG", "OPUS", "AIFF", "WMA"})
      roads.push_back({std::string("convert ") + label,
                       [label](const fs::path& f) { return of(convert_media(f, label, null_job_context())); }});
    for (const char* tool : {"Compress", "Normalize", "Remove metadata", "Metadata"})
      roads.push_back({tool, [tool](const fs::path& f) {
                         return of(run_media_tool(ToolRequest{tool, {f}, nullptr, std::nullopt}, null_job_context()));
                       }});
    for (const char* kind : {"probe", "metadata"})
      roads.push_back({std::string("query ") + kind, [this, kind](const fs::path& f) {
                         auto r = query_media(kind, {f}, json::object(), home_.tmp() / "cache", null_progress_sink());
                         return r.ok() ? Answer{true, "", {}} : Answer{false, r.error(), {}};
                       }});
    return roads;
  }

  TestHome home_;
  fs::path dir_;
};

TEST_F(MediaCheck, OneAnswerForOneSoundOnEveryRoad) {
  const fs::path work = home_.root() / "work";
  fs::create_directories(work);
  // Damaged: no sample of sound decodes.
  const fs::path tags_only = dir_ / "tags only.mp3";
  write_file(tags_only, std::string("ID3\x03\0\0\0\0\0\x11TIT2\0\0\0\x07\0\0\0Tags!!", 27));
  make_media("-f lavfi -i sine=d=1 -metadata title=Tags -c:a aac -movflags +faststart", work / "whole.m4a");
  const std::string m4a = read_file(work / "whole.m4a");
  const fs::path no_data = dir_ / "no data.m4a";
  write_file(no_data, m4a.substr(0, m4a.find("mdat") - 4));
  std::string emptied = m4a;
  empty_the_sample_tables(emptied, 0, emptied.size());
  const fs::path empty_table = dir_ / "empty table.m4a";
  write_file(empty_table, emptied);
  const fs::path no_packet = dir_ / "no packet.wma";
  make_media("-f lavfi -i anullsrc=r=44100:cl=stereo -frames:a 0 -metadata title=Tags -c:a wmav2", no_packet);
  const fs::path noise = dir_ / "noise.wma";
  make_media("-f lavfi -i sine=d=1 -metadata title=Tags -c:a wmav2", noise);
  scramble_wma_packets(noise);
  // A WAV of a codec ffmpeg has no decoder for (Vorbis in RIFF, as an old encoder wrote it).
  std::string riff = std::string("RIFF\0\0\0\0WAVEfmt \x12\0\0\0\x4f\x67\x01\0\x44\xac\0\0\x10\xb1\x02\0\x01\0\x10\0\0\0", 38) +
                     "data" + std::string("\xc8\0\0\0", 4) + std::string(200, '\x5a');
  const fs::path no_decoder = dir_ / "no decoder.wav";
  write_file(no_decoder, riff);

  // Odd but whole.
  const fs::path ten_ms = dir_ / "ten ms.wav";
  make_media("-f lavfi -i sine=d=0.01:r=44100", ten_ms);
  const fs::path short_mp3 = dir_ / "short.mp3";
  make_media("-f lavfi -i sine=d=0.0095:r=44100 -c:a libmp3lame", short_mp3);
  const fs::path ten_ms_m4a = dir_ / "ten ms.m4a";
  make_media("-f lavfi -i sine=d=0.01:r=44100 -c:a aac", ten_ms_m4a);
  const fs::path clip = dir_ / "clip.ogg";
  make_media("-f lavfi -i sine=f=330:d=1.5 -metadata title=Clip -c:a libvorbis", clip);
  // Sound that all lies before the start its header gives: an encoder delay past the frames, and
  // 9.5 ms at 24 kHz whose padding overlaps its sound (229 samples, the stream said to start at
  // 0.046 s). ffmpeg decodes them, and so does every road.
  const fs::path before_start = dir_ / "before start.mp3";
  make_media("-f lavfi -i sine=d=0.0095:r=44100 -c:a libmp3lame", before_start);
  move_start_past_the_sound(before_start);
  const fs::path padded = dir_ / "padded.mp3";
  make_media("-f lavfi -i sine=r=24000 -af atrim=end_sample=229 -c:a libmp3lame", padded);
  pad_past_the_sound(padded, 1452);
  ASSERT_EQ(run_command_line("ffmpeg -nostdin -v error -i " + q(padded) + " -f s16le - | wc -c").out, "458\n");
  ASSERT_EQ(samples_past_start(padded), 0u);
  // The same sound in an M4A whose stream starts after 0 (an MP3 stream, which "ipod" cannot hold).
  const fs::path late = dir_ / "late.m4a";
  make_media("-i " + q(padded) + " -c copy -output_ts_offset 0.5 -f mp4", late);
  ASSERT_GT(probe(late)["format"].value("start_time", std::string("0")), "0.4");
  // Damaged first frames, which ffmpeg skips, each with an error.
  const fs::path damaged_start = dir_ / "damaged start.mp3";
  make_media("-f lavfi -i sine=d=1:r=44100 -metadata title=Tags -c:a libmp3lame", damaged_start);
  scramble_first_mp3_frames(damaged_start, 4);

  const auto roads = sound_roads();
  for (const fs::path& file : {tags_only, no_data, empty_table, no_packet, noise, no_decoder}) {
    const Answer first = roads.front().run(file);
    EXPECT_FALSE(first.ok) << file.filename() << " was taken by " << roads.front().name;
    if (file != tags_only) {
      EXPECT_EQ(first.text, "This file could not be read.\nit holds no sound") << file.filename();
    } else {
      EXPECT_TRUE(first.text.starts_with("This file could not be read.\n")) << first.text;
    }
    for (std::size_t i = 1; i < roads.size(); ++i) {
      const Answer a = roads[i].run(file);
      EXPECT_TRUE(a == first) << file.filename() << " on " << roads[i].name << ": " << (a.ok ? "taken" : a.text);
      if (a.ok && !a.output.empty()) fs::remove_all(a.output);
    }
  }
  for (const fs::path& file : {ten_ms, short_mp3, ten_ms_m4a, clip, before_start, padded, late, damaged_start}) {
    for (const auto& road : roads) {
      const Answer a = road.run(file);
      EXPECT_TRUE(a.ok) << file.filename() << " on " << road.name << ": " << a.text;
      if (!a.ok || a.output.empty()) continue;
      // A copy with other tags holds its sound where its source does; a new encode from its start.
      const bool copy = road.name == "Remove metadata" || road.name == "Metadata";
      EXPECT_GT(samples_past_start(a.output, copy), 0u) << file.filename() << " on " << road.name;
      fs::remove(a.output);
    }
  }
  // Nothing beside the sources: no result, no scratch file.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"before start.mp3", "clip.ogg", "damaged start.mp3",
                                                      "empty table.m4a", "late.m4a", "no data.m4a", "no decoder.wav", "no packet.wma",
                                                      "noise.wma", "padded.mp3", "short.mp3", "tags only.mp3",
                                                      "ten ms.m4a", "ten ms.wav"}));
}

TEST_F(MediaCheck, AResultIsPlacedOnlyWithSoundPastItsStart) {
  // Sound the source holds, which a target cannot: ten samples are less than M4A's edit list keeps.
  const fs::path ten_samples = dir_ / "ten samples.wav";
  make_media("-f lavfi -i sine=r=44100 -af atrim=end_sample=10", ten_samples);
  auto m4a = convert_media(ten_samples, "M4A", null_job_context());
  ASSERT_FALSE(m4a.ok());
  EXPECT_EQ(m4a.error(), "This audio file could not be converted.\nit holds no sound");
  // The same samples to WMA: its first frame, which a decoder gives nothing back for, is silence.
  auto wma = convert_media(ten_samples, "WMA", null_job_context());
  ASSERT_TRUE(wma.ok()) << wma.error();
  EXPECT_GT(samples_past_start(*wma), 0u);
  // Sound that lies before the start and nowhere else is written from its first sample: a result
  // with both of its AAC packets before time 0 would decode to nothing.
  const fs::path before_start = dir_ / "before start.mp3";
  make_media("-f lavfi -i sine=d=0.0095:r=44100 -c:a libmp3lame", before_start);
  move_start_past_the_sound(before_start);
  for (const char* label : {"M4A", "OPUS", "WAV"}) {
    auto r = convert_media(before_start, label, null_job_context());
    ASSERT_TRUE(r.ok()) << label << ": " << r.error();
    EXPECT_GT(samples_past_start(*r), 0u) << label;
    fs::remove(*r);
  }
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"before start.mp3", "ten samples.wav", "ten samples.wma"}));
}

TEST_F(MediaCheck, AnMp3OfAClipRunsOneProbeAndOneFfmpeg) {
  // Helpers that log each start (the demuxer list the input guard asks once is not a media run).
  const fs::path vendor = home_.root() / "vendor", log = home_.root() / "runs.log";
  fs::create_directories(vendor / "ffmpeg");
  for (const char* helper : {"ffmpeg", "ffprobe"}) {
    write_file(vendor / "ffmpeg" / helper, fmt::format("#!/bin/sh\ncase \"$*\" in *-demuxers*) ;; *) echo {} >> {} ;; esac\n"
                                                       "exec /usr/bin/{} \"$@\"\n",
                                                       helper, q(log), helper));
    fs::permissions(vendor / "ffmpeg" / helper, fs::perms::owner_all);
  }
  home_.set("QUORLA_VENDOR", vendor);
  const fs::path clip = dir_ / "clip.wav";
  make_media("-f lavfi -i sine=f=440:r=44100:d=2 -ac 2", clip);
  auto end = json::parse(run_driver(home_, "MP3 " + q(clip)).out, nullptr, false);
  ASSERT_EQ(end["ok"], true) << end;
  EXPECT_GT(samples_past_start(dir_ / "clip.mp3"), 80000u);
  EXPECT_EQ(read_file(log), "ffprobe\nffmpeg\n");
}

}  // namespace
}  // namespace quorla

// The argument builders as pure functions of a probed file: audio targets (codecs, depth, rates,
// covers, tags) and video targets (copy rule, filter chain, bitrate model, subtitles, sound).
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "av/convert.h"
#include "av/video_args.h"
#include "av/wide_sound.h"

namespace quorla {
namespace {

using Args = std::vector<std::string>;

// The item after the first `flag`, or "" when the flag is absent.
std::string after(const Args& args, std::string_view flag) {
  // Gives "" both when the flag is absent and when it is the last item, so an empty result does
  // not say which. Just the first match counts: a flag that may repeat, such as "-metadata", has
  // to be gathered with a loop over the list, as the tag test does.
  auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}
// Compares whole items, so "0:1" is not found inside "0:10". Values count as well as flags, which
// is how the tests ask whether a stream was mapped.
bool has(const Args& args, std::string_view item) { return std::find(args.begin(), args.end(), item) != args.end(); }

// The bit rate, bits per sample, layout and tags stay unset; a test that depends on one fills it
// in after the call. Passing 0 channels makes a stream that the builders do not accept as sound.
MediaStream sound(std::uint64_t index, std::string codec, std::uint32_t rate, std::uint32_t channels = 2) {
  MediaStream s;
  s.index = index;
  s.codec_type = "audio";
  s.codec_name = std::move(codec);
  s.sample_rate = rate;
  s.channels = channels;
  s.sample_fmt = "s16";
  return s;
}

// The default size and rate are part of the expected numbers further down: 1920 x 1080 x 30 is
// 62,208,000 pixels a second, from which the bitrate test's figures follow. Changing a default
// here changes those results.
MediaStream picture(std::uint64_t index, std::string codec, std::string pix_fmt, std::uint32_t w = 1920,
                    std::uint32_t h = 1080, double fps = 30) {
  MediaStream s;
  s.index = index;
  s.codec_type = "video";
  s.codec_name = std::move(codec);
  s.pix_fmt = std::move(pix_fmt);
  s.width = w;
  s.height = h;
  s.frame_rate = fps;
  return s;
}

// The container's own bit rate and tags stay unset, so whatever a builder derives comes from the
// streams unless a test adds them.
MediaInfo media(std::vector<MediaStream> streams) {
  MediaInfo info;
  info.streams = std::move(streams);
  info.duration = 10;
  return info;
}

// A refusal is recorded as a non-fatal failure and turned into empty arguments, so a loop over
// cases goes on to the next one. Tests that expect a refusal call the builder directly instead.
FfmpegArgs audio(const MediaInfo& info, std::string_view label, AudioOutputOptions o = {}) {
  auto a = build_audio_output_args(info, label, o);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  return a.ok() ? *a : FfmpegArgs{};
}

// The label has to be one that video_target_for_format knows, in its exact spelling: the lookup
// returns null for others, "mp4" among them, and the pointer is dereferenced here unchecked.
FfmpegArgs video(const MediaInfo& info, std::string_view label, VideoOutputOptions o = {}) {
  auto a = build_video_output_args(info, *video_target_for_format(label), o);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  return a.ok() ? *a : FfmpegArgs{};
}

TEST(AudioArgs, SampleDepthOfPcmAndFlac) {
  auto deep = sound(0, "pcm_s24le", 96000);
  deep.bits_per_sample = 24;
  auto floaty = sound(0, "pcm_f32le", 48000);
  floaty.sample_fmt = "flt";
  // With keep_depth off, WAV comes down to 16 bits even from a 24-bit source, while FLAC still
  // takes s32 for it. The float source shows the other side: FLAC gives it s16 unless keep_depth
  // is on, and WAV keeps it as float just when asked.
  struct Case {
    MediaStream s;
    std::string_view label;
    bool keep_depth;
    std::string_view flag, want;
  } cases[] = {
      {deep, "WAV", false, "-c:a", "pcm_s16le"},      {deep, "WAV", true, "-c:a", "pcm_s24le"},
      {floaty, "WAV", true, "-c:a", "pcm_f32le"},     {deep, "AIFF", true, "-c:a", "pcm_s24be"},
      {deep, "FLAC", false, "-sample_fmt", "s32"},    {deep, "FLAC", true, "-sample_fmt", "s32"},
      {floaty, "FLAC", false, "-sample_fmt", "s16"},  {floaty, "FLAC", true, "-sample_fmt", "s32"},
  };
  for (const auto& c : cases) {
    AudioOutputOptions o;
    o.keep_depth = c.keep_depth;
    EXPECT_EQ(after(audio(media({c.s}), c.label, o).output_args, c.flag), c.want) << c.label << " " << c.keep_depth;
  }
}

TEST(AudioArgs, SampleRates) {
  // A rate that is too high drops within its own family: 96000 halves to 48000 and 88200 to 44100.
  // MP3 takes 22050 as it is, while M4A lifts it to 44100 and 32000 to 48000. An unknown rate of 0
  // becomes 48000.
  struct Case {
    std::uint32_t rate;
    std::string_view label, want;
  } cases[] = {{96000, "MP3", "48000"}, {88200, "MP3", "44100"}, {22050, "MP3", "22050"}, {0, "WMA", "48000"},
               {22050, "M4A", "44100"}, {32000, "M4A", "48000"}, {96000, "OPUS", "48000"}};
  for (const auto& c : cases)
    EXPECT_EQ(after(audio(media({sound(0, "flac", c.rate)}), c.label).output_args, "-ar"), c.want) << c.rate << c.label;
}

TEST(AudioArgs, ChannelsBitratesAndTheAacRoad) {
  // (What each count of channels comes out as is read back from real conversions: convert_test.)
  const auto surround = media({sound(0, "ac3", 48000, 6)});
  // MP3 and WMA are brought down to stereo with "-ac", while Opus can hold the six channels and so
  // gets no count.
  EXPECT_EQ(after(audio(surround, "MP3").output_args, "-ac"), "2");
  EXPECT_EQ(after(audio(surround, "WMA").output_args, "-ac"), "2");
  EXPECT_FALSE(has(audio(surround, "OPUS").output_args, "-ac"));
  // The sentence beside "Saved" goes with every target past 8 channels that holds fewer, and no other.
  for (std::uint32_t n : {2u, 8u, 9u, 16u}) {
    const auto many = media({sound(0, "pcm_s16le", 48000, n)});
    for (const char* label : {"OPUS", "OGG", "M4A", "FLAC", "MP3", "WMA", "WAV", "AIFF"}) {
      // A search in one string serves as the membership test, which works because none of the
      // other four labels occurs inside it. The counts 8 and 9 stand on either side of the limit:
      // eight channels pass without a note, nine give one.
      const bool said = n > 8 && std::string_view("OPUS OGG M4A FLAC").find(label) != std::string_view::npos;
      EXPECT_EQ(audio(many, label).notes,
                said ? std::vector<std::string>{fmt::format("Its {} channels were mixed down to 8.", n)}
                     : std::vector<std::string>{})
          << n << " " << label;
    }
  }
  // A tool's own filter works on the source's channels: it comes before the mix-down.
  AudioOutputOptions bleep;
  bleep.audio_filter = "volume=0.5";
  // Both filters share the one "-af" value, and ffmpeg runs a chain from left to right, so the
  // position in the string is the order of the work.
  const std::string chain = after(audio(media({sound(0, "pcm_s16le", 48000, 9)}), "OPUS", bleep).output_args, "-af");
  EXPECT_LT(chain.find("volume=0.5"), chain.find("pan=7.1"));
  // A tool that asks for a count gets it at the end, and no layout of its own.
  AudioOutputOptions mono;
  mono.channels = 1;
  auto tool = audio(surround, "OPUS", mono).output_args;
  EXPECT_EQ(after(tool, "-af").find("aformat"), std::string::npos);
  // Being the last pair matters because ffmpeg lets the last of a repeated output option win, so
  // the tool's count overrules an earlier one.
  EXPECT_EQ(tool[tool.size() - 2], "-ac");
  EXPECT_EQ(tool.back(), "1");

  AudioOutputOptions low;
  // 4000 bits a second is below what MP3 is given, so the same request comes out as "8k" there and
  // as "4k" for AAC. With no bitrate asked for, MP3 switches to the quality setting "-q:a 2".
  low.bitrate = 4000;
  auto m4a = audio(surround, "M4A", low);
  // AAC targets name no encoder in the arguments. They list the outputs that need one in
  // aac_outputs and put the rate in aac_bitrate, so whoever runs the arguments has to read those
  // fields too.
  EXPECT_FALSE(has(m4a.output_args, "-c:a"));
  EXPECT_EQ(m4a.aac_outputs, std::vector<std::uint32_t>{0});
  EXPECT_EQ(m4a.aac_bitrate, "4k");
  EXPECT_EQ(m4a.muxer, "ipod");
  EXPECT_EQ(after(audio(surround, "MP3", low).output_args, "-b:a"), "8k");
  EXPECT_EQ(after(audio(surround, "MP3").output_args, "-q:a"), "2");
  // The rate reads 192k even for a PCM target, so this field alone does not tell that a result
  // uses AAC.
  EXPECT_EQ(audio(surround, "WAV").aac_bitrate, "192k");
}

TEST(AudioArgs, LayoutNames) {
  // The names ffmpeg's filters take: a sound's own, the channels of one without a common name, or
  // one of its count where ffmpeg gives none (a WMA, a WAV without a channel mask).
  struct Case {
    std::uint32_t channels;
    std::string layout, want;
  } cases[] = {{2, "stereo", "stereo"},      {6, "5.1(side)", "5.1(side)"}, {2, "unknown", "stereo"},
               {1, "", "mono"},              {3, "unknown", "3.0"},         {2, "2 channels (FL+LFE)", "FL+LFE"},
               {4, "4 channels", "quad"},    {12, "unknown", ""}};
  // "2 channels (FL+LFE)" gives the part in brackets, yet "5.1(side)" is a layout name and stays
  // whole. "unknown", an empty text and a bare "4 channels" fall back on the count: 1 is mono, 2
  // stereo, 3 is 3.0 and 4 quad. Twelve channels have no such name here and give "".
  for (const auto& c : cases) {
    auto s = sound(0, "wmav2", 44100, c.channels);
    s.channel_layout = c.layout;
    EXPECT_EQ(channel_layout_name(s), c.want) << c.layout;
  }
}

TEST(AudioArgs, CoverPictureAndTags) {
  auto cover = picture(1, "png", "rgb24", 300, 300);
  cover.attached_pic = true;
  auto s = sound(0, "mp3", 44100);
  // The stream and the container disagree on purpose. The container's "album artist", written with
  // a space, beats the stream's "album_artist" and comes out under the underscore name. Its title
  // is only blanks, so the stream's title is used.
  s.tags = {{"album_artist", "Stream"}, {"title", "Stream title"}};
  auto info = media({s, cover});
  info.tags = {{"album artist", "Container"}, {"title", "   "}, {"year", "1999"}, {"date", "2001"}, {"encoder", "x"}};

  auto flac = audio(info, "FLAC").output_args;
  // Pins the order as well as the content. The sound is mapped before the cover, which makes it
  // the first output stream, and "-disposition:v:0" counts among the output's video streams, so it
  // points at the cover although that is stream 1 of the source.
  EXPECT_EQ(Args(flac.begin(), flac.begin() + 10),
            (Args{"-map", "0:0", "-map", "0:1", "-c:v", "copy", "-disposition:v:0", "attached_pic", "-sn", "-dn"}));
  auto ogg = audio(info, "OGG").output_args;
  EXPECT_TRUE(has(ogg, "-vn"));
  EXPECT_FALSE(has(ogg, "0:1"));
  EXPECT_EQ(after(ogg, "-metadata:s:a:0"), "album_artist=Container");

  // Container first, blank values skipped, the first of date/year wins, unknown keys dropped.
  Args tags;
  // The flag repeats once for each tag, so `after` would show just the first. The bound i + 1
  // keeps the read of the value inside the list.
  for (std::size_t i = 0; i + 1 < flac.size(); ++i)
    if (flac[i] == "-metadata") tags.push_back(flac[i + 1]);
  EXPECT_EQ(tags, (Args{"album_artist=Container", "date=1999", "title=Stream title"}));
}

TEST(AudioArgs, EveryTargetIsJudgedBySound) {
  // What a result holds is judged by its sound on every target, with and without a tool's filter
  // (what that sound is, from the first sample on, is read back in media_check_test).
  AudioOutputOptions fade;
  fade.audio_filter = "afade=t=in:d=0.5";
  for (const char* label : {"MP3", "M4A", "WAV", "OGG", "OPUS", "FLAC", "AIFF", "WMA"}) {
    EXPECT_EQ(audio(media({sound(0, "flac", 44100)}), label).holds, MediaContent::sound) << label;
    EXPECT_EQ(audio(media({sound(0, "flac", 44100)}), label, fade).holds, MediaContent::sound) << label;
  }
}

TEST(FfmpegLog, ErrorsApartFromTheFinalCounts) {
  // The early lines are decoys, all with counts of 9: tag text at info level can look like a
  // stream line, and a verbose one stands before the "Output file" heading. Just the two output
  // lines below that heading may reach the report, and the "Input stream" line after them adds no
  // third entry.
  const std::string log =
      "[info]     title           : a tag that poses as the counts\n"
      "[info]   Output stream #0:0 (audio): 9 frames encoded (99999 samples); 9 packets muxed (9 bytes); \n"
      "[verbose]   Output stream #0:0 (audio): 9 frames encoded (99999 samples); 9 packets muxed (9 bytes); \n"
      "[info] Stream mapping:\n"
      "[mp3 @ 0x55d1] [error] Header missing\n"
      "[error] Error while decoding stream #0:0: Invalid data found when processing input\n"
      "[Parsed_loudnorm_0 @ 0x55aa] [info] \n"
      "{\n"
      "\t\"output_i\" : \"-16.02\",\n"
      "}\n"
      "[verbose] Output file #0 (/tmp/x.m4a):\n"
      "[verbose]   Output stream #0:0 (audio): 2 frames encoded (2048 samples); 3 packets muxed (745 bytes); \n"
      "[verbose]   Output stream #0:1 (video): 1 packets muxed (60 bytes); \n"
      "[verbose]   Input stream #0:0 (audio): 9 packets read (1 bytes); 9 frames decoded (9 samples); \n"
      "[fatal] Conversion failed!";
  const LeveledLog split = split_leveled_log(log);
  // Both error and fatal lines count as errors. The level tag is cut out, while the component's
  // tag, such as "[mp3 @ 0x55d1]", stays in front of its message.
  EXPECT_EQ(split.errors,
            "[mp3 @ 0x55d1] Header missing\nError while decoding stream #0:0: Invalid data found when processing "
            "input\nConversion failed!");
  // Fatal on purpose, since the checks below index both entries.
  ASSERT_EQ(split.report.outputs.size(), 2u);
  EXPECT_EQ(split.report.outputs[0].type, "audio");
  EXPECT_TRUE(split.report.outputs[0].encoded);
  EXPECT_EQ(split.report.outputs[0].frames, 2u);
  EXPECT_EQ(split.report.outputs[0].samples, 2048u);
  EXPECT_EQ(split.report.outputs[0].packets, 3u);
  EXPECT_EQ(split.report.outputs[1].type, "video");
  // A line with packets muxed but no "frames encoded" part describes a stream that was not
  // encoded, as with a copied cover.
  EXPECT_FALSE(split.report.outputs[1].encoded);
  EXPECT_EQ(split.report.outputs[1].packets, 1u);
  // The lines of a filter's report stay together among the notes, below their tagged first line.
  EXPECT_NE(split.report.notes.find("[Parsed_loudnorm_0 @ 0x55aa] \n{\n\t\"output_i\" : \"-16.02\",\n}"),
            std::string::npos);
  // Text from a helper that tags nothing is all errors.
  EXPECT_EQ(split_leveled_log("moov atom not found\nclip.mp4: Invalid data").errors, "moov atom not found\nclip.mp4: Invalid data");
}

TEST(AudioArgs, Refusals) {
  // The second stream says it is audio but has 0 channels, so it does not count as sound and the
  // file is refused.
  auto no_sound = build_audio_output_args(media({picture(0, "h264", "yuv420p"), sound(1, "aac", 48000, 0)}), "MP3", {});
  ASSERT_FALSE(no_sound.ok());
  EXPECT_EQ(no_sound.error(), "This file has no sound to convert.");
  // Labels are matched with their case, and the message repeats the label as it was given.
  auto lower = build_audio_output_args(media({sound(0, "aac", 48000)}), "mp3", {});
  ASSERT_FALSE(lower.ok());
  EXPECT_EQ(lower.error(), "Quorla cannot convert this file to mp3.");
  // The MP3 of a video: its picture is no cover.
  EXPECT_TRUE(has(audio(media({picture(0, "h264", "yuv420p"), sound(1, "aac", 48000)}), "MP3").output_args, "-vn"));
}

TEST(VideoArgs, CopyRule) {
  struct Case {
    std::string codec, pix_fmt;
    std::string_view label;
    bool copied;
  } cases[] = {
      {"h264", "yuv420p", "MP4", true},  {"h264", "yuv420p", "MOV", true}, {"h264", "yuv420p", "MKV", true},
      {"h264", "yuv444p", "MKV", true},  {"h264", "yuv444p", "MP4", false}, {"h264", "yuvj420p", "MOV", true},
      {"vp9", "yuv420p", "WEBM", true},  {"h264", "yuv420p", "WEBM", false}, {"mpeg4", "yuv420p", "AVI", true},
  };
  // A copy needs the target to accept both the codec and the pixel format: H.264 in yuv444p is
  // copied into MKV but encoded for MP4. A copied stream may carry no "-vf", because ffmpeg cannot
  // filter packets it does not decode.
  for (const auto& c : cases) {
    auto out = video(media({picture(0, c.codec, c.pix_fmt)}), c.label).output_args;
    EXPECT_EQ(after(out, "-c:v") == "copy", c.copied) << c.codec << " " << c.pix_fmt << " " << c.label;
    EXPECT_EQ(has(out, "-vf"), !c.copied);
  }
  // The same H.264 picture would be copied into MP4 without this flag. With from_gif set it is
  // encoded, and the sound stream is not mapped.
  VideoOutputOptions gif;
  gif.from_gif = true;
  auto g = video(media({picture(0, "h264", "yuv420p"), sound(1, "aac", 48000)}), "MP4", gif);
  EXPECT_FALSE(has(g.output_args, "0:1"));
  EXPECT_TRUE(g.video_encode.has_value());
}

TEST(VideoArgs, HdrToneMapping) {
  // MKV keeps the HDR picture by copying it. For MP4 it is encoded, so it goes to linear light in
  // float RGB, is tone-mapped there, and returns to bt709 in 8 bits. The order matters, as tonemap
  // expects linear light.
  auto hdr = picture(0, "hevc", "yuv420p10le");
  hdr.color_transfer = "smpte2084";
  auto mkv = video(media({hdr}), "MKV").output_args;
  EXPECT_EQ(after(mkv, "-c:v"), "copy");
  auto mp4 = video(media({hdr}), "MP4").output_args;
  EXPECT_EQ(after(mp4, "-vf"),
            "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:desat=0,zscale=t=bt709:"
            "m=bt709:r=tv,format=yuv420p,scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
  // The written colour tags have to agree with what the filter chain produced, or a player would
  // show the converted picture with the wrong colours.
  EXPECT_EQ(after(mp4, "-color_primaries"), "bt709");
  EXPECT_EQ(after(mp4, "-colorspace"), "bt709");
  // Dolby Vision with no transfer written: the first step names the input colours.
  auto dovi = picture(0, "hevc", "yuv420p10le");
  dovi.dolby_vision = true;
  EXPECT_TRUE(after(video(media({dovi}), "MP4").output_args, "-vf")
                  .starts_with("zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:t=linear:npl=100,"));
  // Once a transfer is written, even bt709, the first step no longer names the input colours, but
  // the Dolby Vision mark still brings in the tone mapping.
  dovi.color_transfer = "bt709";
  EXPECT_TRUE(after(video(media({dovi}), "MP4").output_args, "-vf").starts_with("zscale=t=linear:npl=100,"));
}

TEST(VideoArgs, KeyframeInterval) {
  // About four seconds of frames: 30 gives 120, and 23.976 gives 95.9, rounded to 96. The result
  // is held between limits, so 2 fps gives 12 instead of 8 and 200 fps gives 600 instead of 800.
  // For 0 and 250 the rate is not used and the answer is 120.
  for (auto [fps, g] : {std::pair{30.0, 120u}, {23.976, 96u}, {2.0, 12u}, {200.0, 600u}, {250.0, 120u}, {0.0, 120u}})
    EXPECT_EQ(keyframe_interval_for(fps), g) << fps;
}

TEST(VideoArgs, BitrateModel) {
  // The yuv444p format rules out a copy into MP4, so video_encode is set and the checks below may
  // dereference it.
  auto yuv444 = [](std::string codec, std::optional<std::uint64_t> rate) {
    auto p = picture(0, std::move(codec), "yuv444p");
    p.bit_rate = rate;
    return media({p});
  };
  // With no source rate the size decides: 62,208,000 pixels a second at 0.08 bits each is
  // 4,976,640. AVI's MPEG-4 gets 0.12 bits, hence 7,464,960.
  EXPECT_EQ(video(yuv444("h264", std::nullopt), "MP4").video_encode->bitrate, 4976640u);
  EXPECT_EQ(after(video(yuv444("h264", std::nullopt), "AVI").output_args, "-b:v"), "7464960");
  // A known source rate is used within limits: 40 Mbit/s comes down to 12 and 0.5 goes up to 1.
  EXPECT_EQ(video(yuv444("hevc", 40'000'000), "MP4").video_encode->bitrate, 12000000u);
  EXPECT_EQ(video(yuv444("h264", 500'000), "MP4").video_encode->bitrate, 1000000u);
  // The container's rate less the sound's.
  auto muxed = media({picture(0, "h264", "yuv444p"), sound(1, "aac", 48000)});
  // The sound states no rate of its own, so 128,000 is taken off for it: 3,128,000 leaves
  // 3,000,000 for the picture.
  muxed.bit_rate = 3'128'000;
  EXPECT_EQ(video(muxed, "MP4").video_encode->bitrate, 3000000u);

  VideoOutputOptions balanced, compact;
  balanced.compress_size = CompressSize{};
  compact.compress_size = CompressSize{std::nullopt, true};
  // Balanced halves the source rate and compact quarters it, each with its own floor. From 400,000
  // they would reach 200,000 and 100,000, and are held at 300,000 and 200,000.
  EXPECT_EQ(video(yuv444("h264", 10'000'000), "MP4", balanced).video_encode->bitrate, 5000000u);
  EXPECT_EQ(video(yuv444("h264", 10'000'000), "MP4", compact).video_encode->bitrate, 2500000u);
  EXPECT_EQ(video(yuv444("h264", 400'000), "MP4", balanced).video_encode->bitrate, 300000u);
  EXPECT_EQ(video(yuv444("h264", 400'000), "MP4", compact).video_encode->bitrate, 200000u);

  auto webm = video(yuv444("h264", std::nullopt), "WEBM").output_args;
  // For VP9 "-crf" means constant quality only together with "-b:v 0". A bitrate set by the caller
  // replaces the pair.
  EXPECT_EQ(after(webm, "-crf"), "32");
  EXPECT_EQ(after(webm, "-b:v"), "0");
  VideoOutputOptions fixed;
  fixed.video_bitrate = 2'000'000;
  auto webm_fixed = video(yuv444("h264", std::nullopt), "WEBM", fixed).output_args;
  EXPECT_EQ(after(webm_fixed, "-b:v"), "2000000");
  EXPECT_FALSE(has(webm_fixed, "-crf"));
}

TEST(VideoArgs, CompressSizeChain) {
  VideoOutputOptions o;
  // The first scale limits the shorter side to 1080 and the second the longer side to 640. A 1920
  // x 1080 frame passes the first unchanged and leaves the second as 640 x 360. The min() calls
  // keep small pictures from growing, and the last scale makes both sides even for yuv420p.
  o.compress_size = CompressSize{640, false};
  auto vf = after(video(media({picture(0, "h264", "yuv420p")}), "MP4", o).output_args, "-vf");
  EXPECT_EQ(vf,
            "scale='if(gte(iw,ih),-2,min(iw,1080))':'if(gte(iw,ih),min(ih,1080),-2)',"
            "scale='if(gte(iw,ih),min(iw,640),-2)':'if(gte(iw,ih),-2,min(ih,640))',"
            "scale=trunc(iw/2)*2:trunc(ih/2)*2,format=yuv420p");
  // The same two limits as plain arithmetic: 3840 x 2160 becomes 1920 x 1080, then 1000 x 562.5.
  // The fraction stays, so rounding to even sides is not part of this function.
  auto [w, h] = fit_video_for_compress(3840, 2160, CompressSize{1000, false});
  EXPECT_NEAR(w, 1000, 1e-9);
  EXPECT_NEAR(h, 562.5, 1e-9);
}

TEST(VideoArgs, SubtitlesAndSound) {
  MediaStream ass, pgs;
  ass.index = 2;
  ass.codec_type = pgs.codec_type = "subtitle";
  ass.codec_name = "ass";
  pgs.index = 3;
  pgs.codec_name = "hdmv_pgs_subtitle";
  VideoOutputOptions keep;
  keep.subtitles = SubtitleMode::KeepText;
  auto both = video(media({picture(0, "h264", "yuv420p"), sound(1, "aac", 48000), ass, pgs}), "MP4", keep).output_args;
  // MP4 takes text subtitles as mov_text, while PGS holds pictures and cannot become text, so it
  // is left out. "-sn" has to be absent here, since it would drop the kept text too; it comes back
  // when PGS is all there is. MKV copies PGS as it is.
  EXPECT_EQ(after(both, "-c:s:0"), "mov_text");
  EXPECT_FALSE(has(both, "0:3"));
  EXPECT_FALSE(has(both, "-sn"));
  EXPECT_TRUE(has(video(media({picture(0, "h264", "yuv420p"), pgs}), "MP4", keep).output_args, "-sn"));
  EXPECT_EQ(after(video(media({picture(0, "h264", "yuv420p"), pgs}), "MKV", keep).output_args, "-c:s:0"), "copy");

  auto ac3 = media({picture(0, "h264", "yuv420p"), sound(1, "ac3", 48000, 6)});
  auto mp4 = video(ac3, "MP4");
  // The entry is 0 although the sound is stream 1 of the source: it counts the audio streams of
  // the output, as the ":a:0" suffixes do.
  EXPECT_EQ(mp4.aac_outputs, std::vector<std::uint32_t>{0});
  EXPECT_EQ(after(mp4.output_args, "-ar:a:0"), "48000");
  EXPECT_FALSE(has(mp4.output_args, "-ac:a:0"));
  EXPECT_EQ(after(mp4.output_args, "-movflags"), "+faststart");
  EXPECT_EQ(after(video(ac3, "WEBM").output_args, "-filter:a:0"), "aformat=channel_layouts=5.1");
  auto avi = video(ac3, "AVI").output_args;
  EXPECT_EQ(after(avi, "-c:a:0"), "libmp3lame");
  EXPECT_EQ(after(avi, "-ac:a:0"), "2");
  EXPECT_EQ(after(video(ac3, "MKV").output_args, "-c:a:0"), "copy");

  VideoOutputOptions from_source;
  from_source.aac_bitrate_from_source = true;
  from_source.reencode_video = true;
  auto aac = sound(1, "aac", 48000);
  aac.bit_rate = 128000;
  auto mp3 = sound(1, "mp3", 48000);
  mp3.bit_rate = 320000;
  auto pcm = sound(1, "pcm_s16le", 48000);
  pcm.bit_rate = 64000;
  // A filter cannot run on a copied stream, so the sound has to be encoded and the choice of rate
  // shows.
  from_source.audio_filter = "volume=2";
  // Of the three sources just the AAC one passes its rate on. MP3 at 320k and PCM at 64k both end
  // at 192k.
  EXPECT_EQ(video(media({picture(0, "h264", "yuv420p"), aac}), "MP4", from_source).aac_bitrate, "128k");
  EXPECT_EQ(video(media({picture(0, "h264", "yuv420p"), mp3}), "MP4", from_source).aac_bitrate, "192k");
  EXPECT_EQ(video(media({picture(0, "h264", "yuv420p"), pcm}), "MP4", from_source).aac_bitrate, "192k");
}

TEST(VideoArgs, FramesLargerThanTheEncoderTakesAreRefused) {
  struct Case {
    std::uint32_t w, h;
    const char* label;
    bool compress;
    const char* refused;  // "" when the picture is encoded (or copied) as asked
  };
  // The accepted sizes sit right at the limits: 5120 x 2880 and 8192 x 1800 are both 14,745,600
  // pixels, and 7680 x 4352 is 33,423,360. Frames 16 pixels high have a tiny area and are refused
  // for their long side alone, which shows that the two limits are checked separately.
  const Case cases[] = {
      // The largest frames the encoders manage within the helper memory ceiling.
      {5120, 2880, "WEBM", false, ""},
      {8192, 1800, "WEBM", false, ""},
      {7680, 4352, "MP4", false, ""},
      {8192, 4352, "WEBM", false,
       "Its frames are 8192 x 4352 pixels: the VP9 encoder takes at most 14,745,600 pixels a frame, 8,192 on a side."},
      {10240, 16, "WEBM", false,
       "Its frames are 10240 x 16 pixels: the VP9 encoder takes at most 14,745,600 pixels a frame, 8,192 on a side."},
      {8192, 4354, "MP4", false,
       "Its frames are 8192 x 4354 pixels: the H.264 encoder takes at most 33,423,360 pixels a frame, 8,064 on a side."},
      {8192, 16, "MOV", false,
       "Its frames are 8192 x 16 pixels: the H.264 encoder takes at most 33,423,360 pixels a frame, 8,064 on a side."},
      {8192, 4352, "WMV", false, ""},
      {8192, 16, "AVI", false,
       "Its frames are 8192 x 16 pixels: the MPEG-4 encoder takes at most 35,651,584 pixels a frame, 8,191 on a side."},
      {8192, 8192, "WEBM", true, ""},  // compression scales it to 1080 x 1080 first
      {8192, 8192, "MKV", false, ""},  // an H.264 picture that MKV takes as it is: copied, not encoded
  };
  for (const auto& c : cases) {
    // MJPEG makes the other targets encode, since a copied picture would never meet an encoder's
    // limit.
    MediaInfo info = media({picture(0, std::string(c.label) == "MKV" ? "h264" : "mjpeg", "yuvj420p", c.w, c.h)});
    VideoOutputOptions o;
    if (c.compress) o.compress_size = CompressSize{};
    auto args = video(info, c.label, o);
    // A frame that is too large is not an error of the builder: the result is still ok and carries
    // the sentence in `refused`, so callers must look there before running the arguments.
    EXPECT_EQ(args.refused.value_or(""), c.refused) << c.w << "x" << c.h << " " << c.label;
  }
}

TEST(VideoArgs, LargeH264FramesGetFewerEncoderAndDecoderThreads) {
  // What the libx264 group adds by frame area, and the decoder threads put before the source's "-i".
  struct Case {
    std::uint32_t w, h;
    Args extra;
    std::optional<std::uint32_t> decoder;
  } cases[] = {
      {1280, 720, {}, std::nullopt},
      {1920, 1080, {"-threads", "8"}, 4},
      {2560, 1440, {"-threads", "8"}, 4},
      {3840, 2160, {"-threads", "4", "-rc-lookahead", "10"}, 4},
      {4096, 2160, {"-threads", "4", "-rc-lookahead", "10"}, 4},
      {5120, 2880, {"-threads", "2", "-rc-lookahead", "5"}, 2},
      {7680, 4352, {"-threads", "1", "-rc-lookahead", "0", "-bf", "0", "-refs", "1", "-mbtree", "0"}, 1},
  };
  // The peak rate and the buffer are twice the bitrate, and the keyframe interval is passed
  // through. These items come first for every size; larger frames just append to them.
  const Args plain = {"-c:v", "libx264", "-preset", "fast", "-b:v", "1000", "-maxrate", "2000", "-bufsize", "2000", "-g", "30"};
  // libx264 holds several frames for each thread and for its lookahead, so memory grows with the
  // frame area and these settings shrink as it rises. At the largest size B-frames, extra
  // references and mbtree go as well, the last of which works from the lookahead.
  for (const auto& c : cases) {
    const auto args = video(media({picture(0, "prores", "yuv422p10le", c.w, c.h)}), "MP4");
    ASSERT_TRUE(args.video_encode) << c.w;
    // One side is widened before the multiplication, so the product is computed in 64 bits.
    const std::uint64_t pixels = std::uint64_t{c.w} * c.h;
    EXPECT_EQ(args.video_encode->frame_pixels, pixels) << c.w;
    EXPECT_EQ(args.video_encode->source_pixels, pixels) << c.w;
    Args want = plain;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(build_video_encoder_args("libx264", 1000, 30, pixels), want) << c.w;
    EXPECT_EQ(h264_source_decoder_threads(pixels), c.decoder) << c.w;
    // The fallback encoder is the same whatever the size.
    EXPECT_EQ(build_video_encoder_args("mpeg4", 1000, 30, pixels), (Args{"-c:v", "mpeg4", "-b:v", "1000", "-g", "30"}));
  }
  VideoOutputOptions compress;
  compress.compress_size = CompressSize{};
  // Compression encodes the frame it scales to; the decoder still holds frames of the source's size.
  const auto scaled = video(media({picture(0, "prores", "yuv422p10le", 7680, 4320)}), "MP4", compress);
  // The shorter side goes from 4320 to 1080, which gives 1920 x 1080. Keeping both areas lets the
  // encoder be set up for the small frame and the decoder for the large one.
  EXPECT_EQ(scaled.video_encode->frame_pixels, 1920u * 1080u);
  EXPECT_EQ(scaled.video_encode->source_pixels, 7680u * 4320u);
}

TEST(VideoArgs, GifAndRefusal) {
  // Index 3 with a single stream in the list shows that "-map" uses the stream's own index, not
  // its place in the vector.
  auto info = media({picture(3, "h264", "yuv420p")});
  info.duration = 40 * 60;
  auto gif = convert_video_to_gif(info);
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(gif->duration, 15.0);
  // The 15-second cut stands among the input options, so ffmpeg stops reading the source there
  // instead of going through all 40 minutes.
  EXPECT_EQ(gif->input_args, (Args{"-t", "15"}));
  EXPECT_EQ(after(gif->output_args, "-map"), "0:3");
  EXPECT_TRUE(after(gif->output_args, "-vf").starts_with("fps=12,"));
  EXPECT_EQ(gif->muxer, "gif");

  // A cover picture alone does not count as video, even though its codec_type says so.
  MediaStream cover = picture(0, "png", "rgb24");
  cover.attached_pic = true;
  auto none = build_video_output_args(media({cover}), *video_target_for_format("MP4"), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "This file has no picture to convert.");
  EXPECT_EQ(video_target_for_format("mp4"), nullptr);
}

TEST(WideSound, ChannelsSpreadOverTheFullRangeOnesInTurn) {
  // 9 channels of s16: channel c holds c + 1 (of 32768); 7.1's FL averages channels 0 and 7, FR 1
  // and 8, the LFE gets nothing.
  std::vector<unsigned char> frames;
  for (int f = 0; f < 2; ++f)
    for (std::int16_t c = 0; c < 9; ++c) {
      // Samples are interleaved and written low byte first. The largest, 9 x 1024 = 9216, fits in
      // 16 bits.
      const std::int16_t v = static_cast<std::int16_t>((c + 1) * 1024);
      frames.push_back(static_cast<unsigned char>(v & 0xff));
      frames.push_back(static_cast<unsigned char>(v >> 8));
    }
  frames.push_back(0);  // a partial frame stays for the next read
  std::vector<float> out;
  // The result counts the bytes used: 2 frames x 9 channels x 2 bytes is 36, and the 37th is left
  // over. Each frame gives eight floats, hence 16.
  EXPECT_EQ(mix_frames_to_71(frames.data(), frames.size(), 9, "s16", out), 36u);
  ASSERT_EQ(out.size(), 16u);
  const float k = 1024.0f / 32768.0f;
  const std::vector<float> first(out.begin(), out.begin() + 8);
  // The fourth place is the LFE, so source channel 3 lands in the fifth. Exact comparison of
  // floats works because k is 1/32 and the halves are exact in binary too.
  EXPECT_EQ(first, (std::vector<float>{(1 + 8) / 2.0f * k, (2 + 9) / 2.0f * k, 3 * k, 0, 4 * k, 5 * k, 6 * k, 7 * k}));
  // 255 channels of float: every channel of 1.0 averages to 1.0, whatever the share.
  std::vector<float> ones(255, 1.0f);
  out.clear();
  // 255 channels over seven outputs do not divide evenly: three get 37 and four get 36. Each
  // output has to be divided by its own share to come out as 1.0.
  mix_frames_to_71(reinterpret_cast<const unsigned char*>(ones.data()), ones.size() * 4, 255, "flt", out);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 0, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace quorla

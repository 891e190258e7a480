/*
 * Turns a probed source, a container descriptor and a set of options into the ffmpeg arguments of
 * one video output. build_video_output_args maps the streams first, then decides whether the
 * picture is copied or encoded, then settles the sound streams one by one; the helpers above it
 * supply the codec tables, the bitrate model and the frame limits. H.264 and AAC are only
 * described here, through video_encode, aac_outputs and aac_bitrate, while the other encoders get
 * their arguments written out. Calls share nothing but constant tables.
 */
#include "av/video_args.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "core/budgets.h"

namespace quorla {
namespace {

// The copy lists are compared as exact codec names. MediaTarget holds spans over these arrays, so
// they must live as long as the program.
constexpr std::string_view kH264[] = {"h264"};
constexpr std::string_view kAac[] = {"aac"};
constexpr std::string_view kMkvVideo[] = {"h264", "hevc", "vp8", "vp9", "av1"};
constexpr std::string_view kMkvAudio[] = {"aac", "mp3", "opus", "vorbis", "flac", "ac3", "eac3"};
constexpr std::string_view kWebmVideo[] = {"vp8", "vp9", "av1"};
constexpr std::string_view kWebmAudio[] = {"opus", "vorbis"};
constexpr std::string_view kMpeg4[] = {"mpeg4"};
constexpr std::string_view kMp3[] = {"mp3"};
constexpr std::string_view kWmv2[] = {"wmv2"};
constexpr std::string_view kWmav2[] = {"wmav2"};

struct NamedTarget {
  std::string_view label;
  MediaTarget target;
};
// Both lists decide copying, and the two plans name the encoder for what is not copied. An hevc
// picture is therefore copied into MKV but encoded to H.264 for MP4, whose list holds only h264.
const NamedTarget kTargets[] = {
    {"MP4", {"mp4", kH264, kAac, VideoCodecPlan::H264, AudioCodecPlan::Aac, true}},
    {"MOV", {"mov", kH264, kAac, VideoCodecPlan::H264, AudioCodecPlan::Aac, true}},
    {"MKV", {"matroska", kMkvVideo, kMkvAudio, VideoCodecPlan::H264, AudioCodecPlan::Aac, false}},
    {"WEBM", {"webm", kWebmVideo, kWebmAudio, VideoCodecPlan::Vp9, AudioCodecPlan::Opus, false}},
    {"AVI", {"avi", kMpeg4, kMp3, VideoCodecPlan::Mpeg4, AudioCodecPlan::Mp3, false}},
    {"WMV", {"asf", kWmv2, kWmav2, VideoCodecPlan::Wmv2, AudioCodecPlan::Wmav2, false}},
};

bool listed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_text_subtitle_codec(std::string_view codec) {
  for (std::string_view c : {"srt", "ass", "ssa", "text", "subrip", "webvtt", "mov_text"})
    if (codec == c) return true;
  return false;
}

// The codec a kept subtitle is written with, or nothing when the container does not take it.
std::optional<std::string_view> subtitle_codec(std::string_view muxer, std::string_view codec) {
  const bool text = is_text_subtitle_codec(codec);
  // Matroska keeps picture subtitles as they are, since the fallthrough is a copy. Only the text
  // forms it does not store directly are rewritten, as srt.
  if (muxer == "matroska") {
    if (codec == "webvtt") return "webvtt";
    if (codec == "text" || codec == "mov_text") return "srt";
    return "copy";
  }
  if (muxer == "webm") return text ? std::optional<std::string_view>("webvtt") : std::nullopt;
  // A picture subtitle cannot become mov_text, so it gets no codec and the caller leaves the
  // stream out.
  if (muxer == "mp4" || muxer == "mov") {
    if (!text) return std::nullopt;
    return codec == "mov_text" ? "copy" : "mov_text";
  }
  return std::nullopt;
}

std::uint64_t video_to_u64(double v) {
  // Casting a double that is out of range to an integer is undefined, so NaN, negative and huge
  // values are settled before the cast. The literal rounds to 2^64 as a double, so whatever is
  // below it fits.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Weighs the source's bitrate by how well its codec compresses compared with H.264: an hevc
// picture at 2,000,000 counts as 2,800,000, an mjpeg one at 20,000,000 as 5,000,000.
double codec_factor(std::string_view codec) {
  for (std::string_view c : {"hevc", "vp9", "av1"})
    if (codec == c) return 1.4;
  for (std::string_view c : {"mpeg4", "vc1", "mpeg2video", "mpeg1video", "wmv1", "wmv2", "wmv3", "msmpeg4v2", "msmpeg4v3"})
    if (codec == c) return 0.75;
  for (std::string_view c : {"mjpeg", "dnxhd", "prores", "ffv1", "huffyuv", "utvideo", "rawvideo"})
    if (codec == c) return 0.25;
  return 1.0;
}

// The source picture's bitrate: its own, else what the container has beyond the sound.
double source_picture_bitrate(const MediaInfo& info, const MediaStream& v, bool from_gif) {
  // A GIF skips both reported rates and goes straight to the estimate from its size and frame
  // rate.
  if (!from_gif) {
    if (v.bit_rate) return static_cast<double>(*v.bit_rate);
    if (info.bit_rate) {
      double sound = 0;
      // A sound stream without a rate counts as 128,000. A container at 2,000,000 with one such
      // stream leaves 1,872,000 for the picture.
      for (const auto* a : list_audio_streams(info)) sound += a->bit_rate ? static_cast<double>(*a->bit_rate) : 128000.0;
      double container = static_cast<double>(*info.bit_rate);
      // A remainder of 100,000 or less is not believed, and the estimate below is used instead.
      if (sound <= container && container - sound > 100000) return container - sound;
    }
  }
  // The estimate is 0.08 bits per pixel and frame: 1920 x 1080 at 30 frames a second gives
  // 4,976,640. The floor of 16 keeps a missing size from giving a rate of zero.
  double f = v.frame_rate > 0 && v.frame_rate <= 120 ? v.frame_rate : 30;
  return std::max<double>(v.width, 16) * std::max<double>(v.height, 16) * f * 0.08;
}

std::uint64_t picture_bitrate(const MediaInfo& info, const MediaStream& v, const MediaTarget& target,
                              const VideoOutputOptions& o) {
  // A rate given by the caller is returned as it is, outside the clamps that the computed ones
  // pass through.
  if (o.video_bitrate) return *o.video_bitrate;
  const double s = source_picture_bitrate(info, v, o.from_gif);
  if (o.compress_size) {
    const bool compact = o.compress_size->compact;
    double w0 = v.width, h0 = v.height;
    // The double modulo brings negative turns into range as well: -90 and 270 both give 90, and
    // the sides are swapped.
    if (((v.rotation % 180) + 180) % 180 == 90) std::swap(w0, h0);
    const double w1 = std::max(w0, 1.0), h1 = std::max(h0, 1.0);
    const double k = std::min((compact ? 720.0 : 1080.0) / std::min(w1, h1), 1.0);
    const double W = w1 * k, H = h1 * k;
    double W2 = W, H2 = H;
    if (o.compress_size->max_side) {
      const double k2 = std::min(*o.compress_size->max_side / std::max(W, H), 1.0);
      W2 = W * k2;
      H2 = H * k2;
    }
    // r measures only what max_side takes away, not the step down to 1080 or 720. For 3840 x 2160,
    // compact with max_side 640, the picture goes to 1280 x 720 and then 640 x 360, so r is 0.25.
    // A source at 8,000,000 then gets 8,000,000 * 0.25 * 0.3536, about 707,000.
    const double r = std::clamp((W2 * H2) / (W * H), 0.01, 1.0);
    const double rate = s * (compact ? 0.25 : 0.5) * std::pow(r, 0.75);
    return video_to_u64(compact ? std::clamp(rate, 200000.0, 6000000.0) : std::clamp(rate, 300000.0, 12000000.0));
  }
  const double c = codec_factor(v.codec_name);
  // fmax and fmin pass over a NaN operand, so the scale stays within 0.01..1 whatever comes in.
  const double q = std::fmin(std::fmax(o.bitrate_scale.value_or(1.0), 0.01), 1.0);
  // Encoders other than H.264 get half as much again. An h264 source at 4,000,000 with half its
  // area kept gives 2,000,000 for H.264 and 3,000,000 for MPEG-4.
  const double rate = target.video_codec == VideoCodecPlan::H264 ? s * c * q : s * c * 1.5 * q;
  return video_to_u64(std::clamp(rate, 1000000.0, 12000000.0));
}

// The largest frame each encoder plan takes: what the H.264 and VP9 encoders manage within the
// helper memory ceiling (core/budgets.h); MPEG-4 Part 2 as ffmpeg's own encoder takes it (8,191 on a
// side); WMV the largest level of the other standards (35,651,584 pixels, 16,384 on a side).
struct FrameLimit {
  std::string_view encoder;
  std::uint64_t pixels;
  std::uint64_t side;
};
FrameLimit frame_limit(VideoCodecPlan plan) {
  switch (plan) {
    case VideoCodecPlan::H264: return {"H.264", kH264FrameMaxPixels, kH264FrameMaxSide};
    case VideoCodecPlan::Vp9: return {"VP9", kVp9FrameMaxPixels, kVp9FrameMaxSide};
    case VideoCodecPlan::Mpeg4: return {"MPEG-4", kVideoFrameMaxPixels, kMpeg4FrameMaxSide};
    case VideoCodecPlan::Wmv2: return {"WMV", kVideoFrameMaxPixels, kVideoFrameMaxSide};
  }
  // Reached only for a value outside the enumerators; the switch covers the four plans.
  return {"", kVideoFrameMaxPixels, kVideoFrameMaxSide};
}

// Why frames of the encoded picture are too large for the plan's encoder, or none. The frame is the
// source's (a crop, a speed or a turn of Edit never makes it larger on its longer side), or the one
// compression scales it to.
std::pair<std::uint64_t, std::uint64_t> encoded_frame_size(const MediaStream& v, const VideoOutputOptions& o) {
  // Sides are rounded down to even numbers as the filter chain does it, so 1921 x 1081 counts as
  // 1920 x 1080. The sizes are taken before rotation, which changes neither the area nor the
  // longer side, the two things the limits test.
  double w = v.width, h = v.height;
  if (o.compress_size) std::tie(w, h) = fit_video_for_compress(v.width, v.height, *o.compress_size);
  return {static_cast<std::uint64_t>(w) / 2 * 2, static_cast<std::uint64_t>(h) / 2 * 2};
}

std::optional<std::string> frame_refusal(const MediaStream& v, const VideoOutputOptions& o, VideoCodecPlan plan) {
  const auto [W, H] = encoded_frame_size(v, o);
  const FrameLimit limit = frame_limit(plan);
  // Area and longer side must both fit. The product cannot overflow, because both sides come from
  // 32-bit values.
  if (W * H <= limit.pixels && std::max(W, H) <= limit.side) return std::nullopt;
  auto grouped = [](std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // A comma goes in wherever the digits left are a multiple of three, so 35651584 becomes
      // 35,651,584.
      if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  return fmt::format("Its frames are {} x {} pixels: the {} encoder takes at most {} pixels a frame, {} on a side.", W,
                     H, limit.encoder, grouped(limit.pixels), grouped(limit.side));
}

void add_video_args(std::vector<std::string>& out, std::initializer_list<std::string> items) {
  out.insert(out.end(), items.begin(), items.end());
}

}  // namespace

// The pointer leads into the constant table and stays valid. A caller that dereferences it
// unchecked must pass a label the table knows.
const MediaTarget* video_target_for_format(std::string_view label) {
  for (const auto& t : kTargets)
    if (t.label == label) return &t.target;
  return nullptr;
}

std::uint32_t keyframe_interval_for(double f) {
  // Written as a negated range so that NaN lands here too.
  if (!(f > 0 && f <= 240)) return 120;
  // 29.97 frames a second gives 119.88, rounded to 120; 1 gives 4, raised to 12; 240 gives 960,
  // lowered to 600.
  return static_cast<std::uint32_t>(std::clamp(std::round(4 * f), 12.0, 600.0));
}

std::pair<double, double> fit_video_for_compress(std::uint32_t width, std::uint32_t height, const CompressSize& size) {
  const double w = std::max<double>(width, 1), h = std::max<double>(height, 1);
  // Both factors are capped at 1, so a small picture is not enlarged. The shorter side is fitted
  // first and max_side is applied to that result: 3840 x 2160, compact with max_side 640, goes to
  // 1280 x 720 and then 640 x 360.
  const double k = std::min((size.compact ? 720.0 : 1080.0) / std::min(w, h), 1.0);
  double W = w * k, H = h * k;
  if (size.max_side) {
    const double k2 = std::min(*size.max_side / std::max(W, H), 1.0);
    W *= k2;
    H *= k2;
  }
  return {W, H};
}

Result<FfmpegArgs> build_video_output_args(const MediaInfo& info, const MediaTarget& target,
                                           const VideoOutputOptions& o) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture to convert.");
  std::vector<MediaStream> sounds;
  // The order of this list fixes the output sound index n used in the per-stream options below.
  // For a GIF or a muted output it stays empty, which drops the sound maps and codec items
  // together.
  if (!o.from_gif && !o.mute) sounds = collect_stream_copies(list_audio_streams(info));

  FfmpegArgs args;
  args.holds = MediaContent::picture;
  args.muxer = std::string(target.muxer);
  args.duration = o.duration ? o.duration : info.duration;
  auto& out = args.output_args;
  add_video_args(out, {"-map", fmt::format("0:{}", v->index)});
  for (const auto& a : sounds) add_video_args(out, {"-map", fmt::format("0:{}", a.index)});

  if (o.subtitles == SubtitleMode::Drop) {
    out.push_back("-sn");
  } else if (o.subtitles == SubtitleMode::KeepText) {
    // Counts the subtitles written, not those read, because -c:s:N addresses output streams. If
    // the first of two is skipped, the second is still number 0.
    unsigned kept = 0;
    for (const auto& s : info.streams) {
      if (s.codec_type != "subtitle") continue;
      auto codec = subtitle_codec(target.muxer, s.codec_name);
      if (!codec) continue;
      add_video_args(out, {"-map", fmt::format("0:{}", s.index), fmt::format("-c:s:{}", kept), std::string(*codec)});
      ++kept;
    }
    if (kept == 0) out.push_back("-sn");
  }

  out.push_back("-dn");
  if (o.mute) out.push_back("-an");
  if (o.strip_metadata) add_video_args(out, {"-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact"});

  // copy_video overrides the other tests, so whoever sets it answers for the container taking the
  // codec. Otherwise a single wish to change the picture, or a codec missing from the list, leads
  // to encoding.
  const bool copy = o.copy_video ||
                    (!o.compress_size && !o.from_gif && !o.reencode_video && !o.video_filter &&
                     listed(target.copy_video_codecs, v->codec_name) &&
                     (!target.mp4_family || v->pix_fmt == "yuv420p" || v->pix_fmt == "yuvj420p"));
  if (copy) {
    add_video_args(out, {"-c:v", "copy"});
  } else {
    // The order matters: tone mapping comes first so that later filters see standard range, the
    // caller's filter works on the full-size picture, and the size caps follow.
    std::vector<std::string> chain;
    const bool hdr = is_hdr(*v);
    if (hdr) chain.push_back(tonemap_filter_for(*v, "yuv420p"));
    if (o.video_filter) chain.push_back(*o.video_filter);
    if (o.compress_size) {
      const int cap = o.compress_size->compact ? 720 : 1080;
      // The cap applies to the shorter side, and -2 lets ffmpeg derive the other one in proportion
      // as an even number. The quotes keep the commas inside the expressions from ending the
      // filter.
      chain.push_back(fmt::format("scale='if(gte(iw,ih),-2,min(iw,{0}))':'if(gte(iw,ih),min(ih,{0}),-2)'", cap));
      if (auto m = o.compress_size->max_side)
        chain.push_back(fmt::format("scale='if(gte(iw,ih),min(iw,{0}),-2)':'if(gte(iw,ih),-2,min(ih,{0}))'", *m));
    }
    // 4:2:0 halves the colour planes in both directions, so odd sides, from the source or a
    // filter, must be gone before the format step.
    chain.push_back("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    chain.push_back("format=yuv420p");
    std::string vf;
    for (const auto& c : chain) vf += (vf.empty() ? "" : ",") + c;
    add_video_args(out, {"-vf", vf});
    // The tags must match what tone mapping produced, or players would go on reading the picture
    // as HDR.
    if (hdr) add_video_args(out, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});

    // Set only when encoding: a copied picture does not pass through an encoder and has no frame
    // limit.
    args.refused = frame_refusal(*v, o, target.video_codec);
    const std::uint32_t g = keyframe_interval_for(v->frame_rate);
    const std::uint64_t bitrate = picture_bitrate(info, *v, target, o);
    switch (target.video_codec) {
      case VideoCodecPlan::H264: {
        const auto [w, h] = encoded_frame_size(*v, o);
        args.video_encode = VideoEncode{bitrate, g, w * h, std::uint64_t{v->width} * v->height};
        break;
      }
      case VideoCodecPlan::Vp9:
        add_video_args(out, {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-tile-columns", "2",
                  "-threads", "8", "-g", std::to_string(g)});
        // With a rate of 0, libvpx-vp9 works to constant quality from -crf and the computed
        // bitrate goes unused. Compression or a rate given by the caller switches to a target
        // bitrate.
        if (!o.compress_size && !o.video_bitrate) add_video_args(out, {"-crf", "32", "-b:v", "0"});
        else add_video_args(out, {"-b:v", std::to_string(bitrate)});
        break;
      case VideoCodecPlan::Mpeg4:
        add_video_args(out, {"-c:v", "mpeg4", "-b:v", std::to_string(bitrate), "-g", std::to_string(g), "-vtag", "xvid"});
        break;
      case VideoCodecPlan::Wmv2:
        add_video_args(out, {"-c:v", "wmv2", "-b:v", std::to_string(bitrate), "-g", std::to_string(g)});
        break;
    }
  }

  const bool compress = o.compress_size.has_value();
  // t1 serves MP3 and WMA, t2 Opus, which needs fewer bits for the same quality.
  const std::string t1 = o.audio_bitrate ? *o.audio_bitrate : compress ? "128k" : "192k";
  const std::string t2 = o.audio_bitrate ? *o.audio_bitrate : compress ? "96k" : "128k";
  for (std::uint32_t n = 0; n < sounds.size(); ++n) {
    const MediaStream& a = sounds[n];
    // Filtered sound has to be decoded, so this branch goes on to the encoder below, while a
    // copied stream leaves the loop early.
    if (o.audio_filter) {
      add_video_args(out, {fmt::format("-filter:a:{}", n), *o.audio_filter});
    } else if (listed(target.copy_audio_codecs, a.codec_name)) {
      add_video_args(out, {fmt::format("-c:a:{}", n), "copy"});
      continue;
    }
    switch (target.audio_codec) {
      case AudioCodecPlan::Aac:
        // Only the index and the sample rate are settled here; the rate for these streams is
        // aac_bitrate, chosen at the end.
        args.aac_outputs.push_back(n);
        add_video_args(out, {fmt::format("-ar:a:{}", n), std::to_string(aac_sample_rate(a.sample_rate))});
        break;
      case AudioCodecPlan::Opus:
        add_video_args(out, {fmt::format("-c:a:{}", n), "libopus", fmt::format("-b:a:{}", n), t2, fmt::format("-ar:a:{}", n), "48000"});
        // A stream takes one simple filter chain, so the layout filter is added only if the caller
        // brought none. Otherwise the channels are mixed down to stereo with -ac.
        if (a.channels >= 3) {
          if (!o.audio_filter) {
            add_video_args(out, {fmt::format("-filter:a:{}", n), opus_layout_filter(a.channels, a.channel_layout)});
            if (a.channels > 8) args.notes.push_back(fmt::format("Its {} channels were mixed down to 8.", a.channels));
          } else {
            add_video_args(out, {fmt::format("-ac:a:{}", n), "2"});
          }
        }
        break;
      case AudioCodecPlan::Mp3:
      case AudioCodecPlan::Wmav2:
        add_video_args(out, {fmt::format("-c:a:{}", n), target.audio_codec == AudioCodecPlan::Mp3 ? "libmp3lame" : "wmav2",
                  fmt::format("-b:a:{}", n), t1, fmt::format("-ar:a:{}", n), std::to_string(mp3_sample_rate(a.sample_rate))});
        // Neither of these two encoders takes more than two channels.
        if (a.channels >= 3) add_video_args(out, {fmt::format("-ac:a:{}", n), "2"});
        break;
    }
  }
  // Moves the index to the front of the finished file, so that playback can start before the whole
  // file has been read.
  if (target.muxer == "mp4" || target.muxer == "mov") add_video_args(out, {"-movflags", "+faststart"});

  if (o.audio_bitrate) {
    args.aac_bitrate = *o.audio_bitrate;
  } else {
    args.aac_bitrate = compress ? "128k" : "192k";
    if (o.aac_bitrate_from_source) {
      // One rate serves the AAC outputs together, so the lowest known source rate decides.
      // Lossless streams are passed over, because their rates say nothing about what AAC needs.
      std::optional<std::uint64_t> lowest;
      for (const auto& a : sounds) {
        if (!a.bit_rate || a.codec_name.starts_with("pcm_") || a.codec_name == "flac" || a.codec_name == "alac") continue;
        if (!lowest || *a.bit_rate < *lowest) lowest = *a.bit_rate;
      }
      // From 192,000 upwards the default stands. Below that, the rate is picked by the M4A steps
      // and written in thousands, as in "160k".
      if (lowest && *lowest <= 191999)
        args.aac_bitrate = fmt::format("{}k", pick_audio_bitrate("M4A", static_cast<double>(*lowest)) / 1000);
    }
  }
  return args;
}

}  // namespace quorla

// The ffmpeg arguments of a video output: the target container's descriptor, and per stream whether
// it is copied or encoded, the picture's filter chain (tone mapping, size caps, even sides, 4:2:0),
// the video bitrate from a small model of the source, and the items of every sound stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "av/ffmpeg.h"
#include "av/media_info.h"

namespace quorla {

enum class VideoCodecPlan { H264, Vp9, Mpeg4, Wmv2 };
enum class AudioCodecPlan { Aac, Opus, Mp3, Wmav2 };

struct MediaTarget {
  std::string_view muxer;
  std::span<const std::string_view> copy_video_codecs;
  std::span<const std::string_view> copy_audio_codecs;
  VideoCodecPlan video_codec;
  AudioCodecPlan audio_codec;
  bool mp4_family;  // a picture is copied only from yuv420p / yuvj420p
};

// "MP4", "MOV", "MKV", "WEBM", "AVI", "WMV"; nothing for any other label.
const MediaTarget* video_target_for_format(std::string_view label);

struct CompressSize {
  std::optional<std::uint32_t> max_side;  // the longer side at most this
  bool compact = false;                   // shorter side 720 instead of 1080, a quarter of the bitrate
};

enum class SubtitleMode { Drop, KeepText, Unmapped };

struct VideoOutputOptions {
  std::optional<double> bitrate_scale;          // kept share of the picture area, 0.01..1
  std::optional<std::uint64_t> video_bitrate;   // replaces every computed bitrate
  std::optional<double> duration;               // length of the output, for progress
  std::optional<std::string> video_filter;      // forbids copying the picture
  std::optional<std::string> audio_filter;      // forbids copying the sound
  std::optional<std::string> audio_bitrate;     // "160k"
  std::optional<CompressSize> compress_size;    // compression: size caps, compressed bitrate
  bool from_gif = false;
  bool reencode_video = false;
  bool strip_metadata = false;
  bool copy_video = false;
  bool aac_bitrate_from_source = false;
  bool mute = false;
  SubtitleMode subtitles = SubtitleMode::Drop;
};

// Message: "This file has no picture to convert.".
Result<FfmpegArgs> build_video_output_args(const MediaInfo& info, const MediaTarget& target,
                                           const VideoOutputOptions& options);

// The output size of compression, unrounded.
std::pair<double, double> fit_video_for_compress(std::uint32_t width, std::uint32_t height, const CompressSize& size);

// The "-g" of an encoded picture: four seconds of frames, 12..600; 120 when the rate is unknown.
std::uint32_t keyframe_interval_for(double frame_rate);

}  // namespace quorla

// The ffmpeg arguments of an audio output: which stream becomes the sound, whether a cover picture
// travels along, which tags are written, the encoder with its quality or bitrate, the sample rate and
// format, and the container. Pure functions of a probed file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "av/ffmpeg.h"
#include "av/media_info.h"

namespace quorla {

struct AudioOutputOptions {
  std::optional<std::uint64_t> bitrate;   // bits per second of a lossy encoder
  std::optional<double> duration;         // length of the output, for progress
  std::optional<std::string> audio_filter;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint8_t> compression_level;  // FLAC
  bool keep_depth = false;                        // 24-bit and float samples stay as they are
};

// The eight labels: "MP3", "M4A", "WAV", "OGG", "WMA", "OPUS", "FLAC", "AIFF". Messages:
// "This file has no sound to convert.", "Quorla cannot convert this file to <label>.".
Result<FfmpegArgs> build_audio_output_args(const MediaInfo& info, std::string_view label,
                                           const AudioOutputOptions& options);
// The conversion's arguments: every option absent.
Result<FfmpegArgs> convert_audio_default(const MediaInfo& info, std::string_view label);

// The filter that fits a sound of this many channels into a layout Opus stores: the one of the same
// count up to 8 channels; past that 7.1, by the resampler for named channels (`layout` as ffprobe
// gives it) and by an even spread for channels without names.
std::string opus_layout_filter(std::uint32_t channels, std::string_view layout = "");

// A name of a layout of this many channels that ffmpeg's filters take: Opus's for 1 to 8 ("mono",
// "stereo", "3.0", "quad", "5.0", "5.1", "6.1", "7.1"), none ("") past that.
std::string default_layout_name(std::uint32_t channels);
// The sound's own layout where ffmpeg names it ("5.1(side)"; "FL+LFE" of "2 channels (FL+LFE)"),
// else default_layout_name of its count (what ffmpeg reads from a WMA, or a WAV without a mask).
// None ("") for more than 8 channels without names.
std::string channel_layout_name(const MediaStream& sound);

// Whether a sound of more than 8 channels written for this label is told of its mix-down (MP3 and
// WMA take stereo from every sound of 3 or more), and the sentence beside "Saved".
bool says_mixed_down(std::string_view label);
std::string mixed_down_note(std::uint32_t channels);

// The rate of MP3 and WMA outputs for a source rate (R1), and of M4A outputs (R2).
std::uint32_t mp3_sample_rate(std::uint32_t rate);
std::uint32_t aac_sample_rate(std::uint32_t rate);
// The samples of one frame of ffmpeg's WMA (version 2) encoder at this rate.
std::uint32_t wma_frame_samples(std::uint32_t rate);

// `rate` (bits per second) snapped up or down to a step: the MPEG audio rates for "MP3" (32..320
// kbit/s), multiples of 8000 (at least 8000) for every other label.
std::uint64_t snap_bitrate_up(std::string_view label, double rate);
std::uint64_t snap_bitrate_down(std::string_view label, double rate);
// The bitrate step nearest to `rate` (bits per second), a tie going to the lower one: the MPEG audio
// rates for "MP3", multiples of 8000 for every other label.
std::uint64_t pick_audio_bitrate(std::string_view label, double rate);

}  // namespace quorla

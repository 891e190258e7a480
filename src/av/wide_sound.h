// Sound of more channels than ffmpeg's filters and resampler take (64): ffmpeg decodes it, as it is,
// into a pipe, and it is mixed down to 7.1 here, so a target that holds fewer channels can still be
// written from it. Runs on the job's worker thread, with one reading thread beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "av/ffmpeg.h"
#include "core/job_context.h"

namespace quorla {

// The most channels ffmpeg 5.1's channel mixer, its resampler and every filter that converts samples take.
inline constexpr std::uint32_t kFfmpegFilterChannels = 64;

// The 7.1 sound mixed from `sound` of `probed`, in a file of the private temp folder: a WAV of
// 32-bit float samples, 8 channels with the 7.1 mask, at the sound's own rate (RF64 past 4 GiB),
// which ffmpeg reads as it reads any file, so every pass of a tool (a measure, a check) can.
struct WideSoundMix {
  std::filesystem::path folder;  // holds the file; the caller removes it
  std::filesystem::path file;
  MediaInfo info;  // the probe's, with the mix as its only stream (index 0)
};

// Channel c of N goes to the c-th of the seven full-range channels of 7.1 in turn, each the average
// of what it gets (as opus_layout_filter spreads channels without names). Progress low..high.
// Messages: "<failure>\nQuorla can mix down at most 64 channels of this kind of sound" (samples
// the decoder gives in planes), "<failure>\n<ffmpeg's reason>", "Could not write an intermediate
// file.\n<os error>", "Cancelled.".
Result<WideSoundMix> mix_wide_sound(const ProbedMedia& probed, const MediaStream& sound, std::string_view failure,
                                    float low, float high, const JobContext& job);

// The header of such a WAV holding `data_bytes` bytes of samples (kWideMixHeaderBytes long): RIFF
// with a JUNK chunk where RF64's ds64 goes, or RF64 when the sizes do not fit 32 bits.
inline constexpr std::size_t kWideMixHeaderBytes = 104;
std::string wide_mix_wav_header(std::uint32_t sample_rate, std::uint64_t data_bytes);

// `job` with its progress 0..1 reported as low..high (the same cancel flag, folder and note): the
// passes that follow a mix-down run in what is left of the job's range.
JobContext job_within(const JobContext& job, float low, float high);

// Mixes whole frames of `channels` packed samples of `bytes_per_sample` bytes (`format` one of u8,
// s16, s32, s64, flt, dbl, little-endian) into 8 floats each, appended to `out`; gives the bytes used.
std::size_t mix_frames_to_71(const unsigned char* data, std::size_t size, std::uint32_t channels, std::string_view format,
                             std::vector<float>& out);

}  // namespace quorla

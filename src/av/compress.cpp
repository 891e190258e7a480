/*
 * Shrinks an audio or video file by choosing encoder settings and handing them to ffmpeg. Both
 * entries check the preset first and probe afterwards, because a percentage target and the bitrate
 * arithmetic need the probed file's size and length. Audio takes one encode: lossless sound turns
 * into FLAC, other sound gets a bitrate worked out from the target or, without one, from the
 * source's rate. Video without a target is also one run; with a target the bitrate is estimated,
 * the result measured, and a second encode may correct it before one scratch file is placed. Sizes
 * are bytes and rates bits per second, hence the factors 8 and 0.125.
 */
#include "av/compress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "av/convert.h"
#include "av/ffmpeg.h"
#include "av/helper_text.h"
#include "av/media_check.h"
#include "av/settings.h"
#include "av/tools.h"
#include "av/video_args.h"
#include "av/wide_sound.h"
#include "core/output.h"
#include "core/vendor.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;

constexpr const char* kVideoFailure = "This video could not be compressed.";

// Casting a double outside the integer's range is undefined in C++, so the ends are handled first:
// NaN, zero and negatives give 0, and the literal rounds to 2^64 as a double, so that value and
// larger ones give the maximum.
std::uint64_t to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A failed stat and an empty file both give 0; compress_video takes 0 as a result it cannot scale
// from.
std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct AudioBounds {
  double lowest;
  double highest;
};
// Limits in bits per second. compress_audio halves the lower one for mono; labels other than OGG
// and OPUS share the last pair.
AudioBounds audio_bounds(std::string_view label) {
  if (label == "OGG") return {45000, 320000};
  if (label == "OPUS") return {12000, 256000};
  return {32000, 320000};
}

// One encode of the video into a fresh scratch file; the file is gone again when the run fails.
Result<fs::path> encode_video_once(const fs::path& source, const fs::path& input, const MediaInfo& info,
                                   const MediaTarget& target, const VideoOutputOptions& options,
                                   std::string_view extension, float low, float high, const JobContext& job) {
  auto out = make_tool_scratch(source, extension, kVideoFailure, job);
  if (!out) return out.take_error();
  auto plan = build_video_output_args(info, target, options);
  if (!plan) return plan.take_error();
  // The run reports only between low and high, so two encodes can share one progress bar: 0 to
  // 0.55, then 0.55 to 1.
  if (auto run = run_ffmpeg_conversion(*plan, input, *out, job, kVideoFailure, low, high); !run) return run.take_error();
  return out;
}

}  // namespace

// An empty optional in a successful result means that no target was set, while an error means that
// a setting was refused. Settings that are not an object, a missing or null "target" and the mode
// "none" all end in the empty optional.
Result<std::optional<std::uint64_t>> read_compress_target(const json& settings, std::uint64_t input_size) {
  const json* target = nullptr;
  if (settings.is_object())
    if (auto it = settings.find("target"); it != settings.end() && !it->is_null()) target = &*it;
  if (!target) return std::optional<std::uint64_t>();
  auto mode = read_choice_setting(*target, "mode", "none", {"none", "size", "percent"});
  if (!mode) return mode.take_error();
  if (*mode == "size") {
    auto value = read_number_setting(*target, "value", static_cast<double>(input_size) / 2, 1e4, 1e13);
    if (!value) return value.take_error();
    return std::optional<std::uint64_t>(to_u64(std::trunc(*value)));
  }
  if (*mode == "percent") {
    auto percent = read_number_setting(*target, "value", 50, 10, 95);
    if (!percent) return percent.take_error();
    // An input of 8,000,000 bytes at 50 percent gives 4,000,000.
    return std::optional<std::uint64_t>(to_u64(static_cast<double>(input_size) * *percent / 100));
  }
  return std::optional<std::uint64_t>();
}

// The prefix takes in the PCM family, such as pcm_s16le; the other names must match exactly. A
// codec not recognised here is treated as lossy by compress_audio and gets a bitrate.
bool is_lossless_audio_codec(std::string_view codec) {
  if (codec.starts_with("pcm_")) return true;
  for (std::string_view c : {"flac", "alac", "wavpack", "ape", "tta"})
    if (codec == c) return true;
  return false;
}

std::uint64_t measure_cover_art_bytes(const fs::path& path, const MediaInfo& info, const JobContext& job) {
  const MediaStream* cover = find_cover_art_stream(info);
  if (!cover) return 0;
  // ffprobe reports nothing the job table sees while it lists the packets: a heartbeat keeps the
  // stall watchdog from taking a long file for a hung one.
  auto run = run_ffprobe({"-v", "error", "-select_streams", std::to_string(cover->index), "-show_entries",
                          "packet=size", "-of", "csv=p=0"},
                         path, job.cancel_flag, heartbeat_lines(job));
  // A failed measurement counts as no cover, so compress_audio then plans the sound as if the
  // picture took no room.
  if (!run) return 0;
  return sum_packet_size_lines(run->stdout_text);
}

ConverterResult compress_audio(const fs::path& source, const json& settings, const JobContext& job) {
  auto label = audio_label_of_file(source);
  if (!label) return label.take_error();
  auto preset = read_choice_setting(settings, "preset", "balanced", {"balanced", "strong"});
  if (!preset) return preset.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  auto target = read_compress_target(settings, file_size_or_zero(probed->path));
  if (!target) return target.take_error();
  const auto sounds = list_audio_streams(info);
  if (sounds.empty()) return fail("This file has no sound.");
  // Written as a negated comparison so that NaN is refused too; the length is a divisor further
  // down.
  if (!info.duration || !(*info.duration > 0))
    return refusal_or_check(fail("The length of this file could not be read."), *probed, job);
  const MediaStream& sound = *sounds.front();
  const double d = *info.duration;

  std::string out_label = label->first, extension = label->second;
  AudioOutputOptions options;
  options.keep_depth = true;
  const bool strong = *preset == "strong";
  // Lossless sound ignores the target size, because FLAC's size follows from the content and not
  // from a bitrate. A source that is FLAC already gets level 12 even with the balanced preset.
  if (is_lossless_audio_codec(sound.codec_name)) {
    out_label = "FLAC";
    extension = "flac";
    options.compression_level = strong || sound.codec_name == "flac" ? 12 : 8;
  } else {
    const AudioBounds bounds = audio_bounds(out_label);
    const double f = sound.channels < 2 ? 0.5 : 1.0;
    double rate = 0;
    if (*target) {
      const double t = static_cast<double>(**target);
      const double cover = static_cast<double>(measure_cover_art_bytes(probed->path, info, job));
      // The budget is 99 % of the target less the cover and 1000 bytes for the container. A target
      // of 1,000,000 bytes over 60 s without a cover gives 989,000 * 8 / 60, about 131,867 bits
      // per second.
      const double wanted = std::clamp((0.99 * t - (cover + 1000)) * 8 / d, bounds.lowest * f, bounds.highest);
      rate = static_cast<double>(snap_bitrate_up(out_label, wanted));
      // Snapping upwards may overshoot, so the file size is predicted again against 99.5 % of the
      // target. In the example above a snapped rate over about 132,533 is too much, and the next
      // lower step is taken instead, though not below the format's floor.
      if (0.995 * t < cover + 1000 + d * rate * 0.125)
        rate = std::max(static_cast<double>(snap_bitrate_down(out_label, wanted)), std::trunc(bounds.lowest * f));
    } else {
      const double source_rate = sound.bit_rate     ? static_cast<double>(*sound.bit_rate)
                                 : info.bit_rate    ? static_cast<double>(*info.bit_rate)
                                                    : 192000.0;
      const double share = strong ? 0.4 : 0.6, cap = (strong ? 80000.0 : 128000.0) * f;
      // The floor is applied last and wins over share and cap. Stereo at 256,000 with the balanced
      // preset gives 153,600, capped to 128,000; the strong preset gives 102,400, capped to
      // 80,000.
      rate = std::max(std::min(share * source_rate, cap), bounds.lowest * f);
    }
    options.bitrate = to_u64(rate);
  }
  const FfmpegJob task{source, probed->path, extension, std::string(media_output_suffix("Compress")),
                      "This audio file could not be compressed."};
  // The arguments are built from the mixed sound's info here, since the source's own stream has
  // more channels than the filters take. The lambda holds references to locals, so it must not be
  // kept beyond this call.
  if (sound.channels > kFfmpegFilterChannels)
    return run_wide_sound_job(*probed, sound, task, out_label,
                              [&](const MediaInfo& mixed) { return build_audio_output_args(mixed, out_label, options); }, job);
  auto plan = build_audio_output_args(info, out_label, options);
  if (!plan) return plan.take_error();
  return run_media_job(task, *plan, job);
}

ConverterResult compress_video(const fs::path& source, const json& settings, const JobContext& job) {
  auto label = video_label_of_file(source);
  if (!label) return label.take_error();
  auto preset = read_choice_setting(settings, "preset", "balanced", {"balanced", "strong"});
  if (!preset) return preset.take_error();
  CompressSize size;
  size.compact = *preset == "strong";
  auto max_side = read_number_setting(settings, "max_side", -1, 64, 16384);
  if (!max_side) return max_side.take_error();
  // The default of -1 marks a missing setting and leaves the side without a limit from the user.
  if (*max_side >= 0) size.max_side = static_cast<std::uint32_t>(*max_side);
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;
  auto target = read_compress_target(settings, file_size_or_zero(probed->path));
  if (!target) return target.take_error();
  // Both paths below dereference this pointer, so a label from video_label_of_file has to have a
  // video target.
  const MediaTarget* container = video_target_for_format(label->first);
  const std::string_view suffix = media_output_suffix("Compress");

  VideoOutputOptions options;
  options.subtitles = SubtitleMode::Drop;
  if (!*target) {
    options.compress_size = size;
    auto plan = build_video_output_args(info, *container, options);
    if (!plan) return plan.take_error();
    const FfmpegJob task{source, probed->path, label->second, std::string(suffix), kVideoFailure};
    return run_media_job(task, *plan, job);
  }

  if (!info.duration || !(*info.duration > 0))
    return refusal_or_check(fail("The length of this video could not be read."), *probed, job);
  const double d = *info.duration, t = static_cast<double>(**target);
  const double n = static_cast<double>(list_audio_streams(info).size());
  // Bits per second for picture and sound together, with 3 % kept back for the container.
  // 10,000,000 bytes over 100 s give 776,000, which selects 96k per sound track and, with one
  // track, leaves 680,000 for the picture.
  const double total = 8 * t * 0.97 / d;
  const auto [audio_text, audio_rate] = total < 600000    ? std::pair{"64k", 64000.0}
                                        : total < 1500000 ? std::pair{"96k", 96000.0}
                                                          : std::pair{"128k", 128000.0};
  options.audio_bitrate = audio_text;
  // The floor keeps the picture rate positive when the sound tracks use up the budget; the result
  // can then be larger than the target.
  const double v = std::max(total - audio_rate * n, 100000.0);
  if (const MediaStream* video = find_video_stream(info)) {
    std::uint32_t w = video->width, h = video->height;
    // A quarter turn in either direction swaps the sides: -90 and 270 both come out as 90 here,
    // whereas 180 gives 0.
    if ((video->rotation % 180 + 180) % 180 == 90) std::swap(w, h);
    const auto [p, q] = fit_video_for_compress(w, h, size);
    // A frame rate that is missing or above 120 would distort the bits per pixel, so 30 stands in
    // for it.
    const double r = video->frame_rate > 0 && video->frame_rate <= 120 ? video->frame_rate : 30;
    const double bpp = v / (p * q * r);
    if (bpp < 0.04) {
      // Too few bits for this many pixels: a smaller picture looks better at the same size.
      const double s = std::max(std::sqrt(bpp / 0.04), 0.15);
      auto longest = static_cast<std::uint32_t>(std::clamp(std::max(p, q) * s, 0.0, 4294967295.0)) & ~1u;
      if (longest < 321) longest = 320;
      // A smaller limit set by the user still holds.
      size.max_side = size.max_side ? std::min(*size.max_side, longest) : longest;
    }
  }
  options.compress_size = size;
  options.video_bitrate = to_u64(v);
  auto first = encode_video_once(source, probed->path, info, *container, options, label->second, 0.0f, 0.55f, job);
  if (!first) return first.take_error();

  const std::uint64_t g1 = file_size_or_zero(*first);
  const double size1 = static_cast<double>(g1);
  // The first result is final when it lies between 85 % and 104 % of the target, when its size is
  // unknown, or when the picture rate already sits at the floor and could not be lowered.
  if (g1 == 0 || (size1 >= 0.85 * t && size1 <= 1.04 * t) || !(v > 100000))
    return place_tool_output(*first, source, suffix, label->second, job);

  const double audio_bytes = d * audio_rate * n * 0.125;
  // Only the picture's share is scaled, as the sound rate stays the same. With a target of
  // 10,000,000, a first result of 12,000,000 and 1,200,000 bytes of sound, the ratio is 8.8 /
  // 10.8, about 0.815, and 680,000 becomes roughly 543,000 after the 2 % margin. The inner maximum
  // prevents a division by zero or a negative divisor.
  const double ratio = std::clamp((t - audio_bytes) / std::max(size1 - audio_bytes, 1.0), 0.3, 3.0);
  options.video_bitrate = to_u64(std::max(v * ratio * 0.98, 100000.0));
  // Only the bitrate differs from the first run; the picture size chosen above is kept.
  auto second = encode_video_once(source, probed->path, info, *container, options, label->second, 0.55f, 1.0f, job);
  if (!second) {
    remove_file_quietly(*first);
    return second.take_error();
  }
  const std::uint64_t g2 = file_size_or_zero(*second);
  if (g2 == 0) {
    remove_file_quietly(*second);
    return place_tool_output(*first, source, suffix, label->second, job);
  }
  // The largest result that stays within 104 % of the target wins.
  auto score = [&](double g) { return g > 1.04 * t ? g + 1e18 : t - g; };
  // The lower score wins and a tie keeps the first file. Adding 1e18 puts a result over the limit
  // behind one within it, and of two over the limit the smaller wins. For a target of 10,000,000,
  // a file of 10,200,000 scores -200,000 and beats one of 9,900,000 with 100,000.
  if (score(size1) > score(static_cast<double>(g2))) {
    remove_file_quietly(*first);
    return place_tool_output(*second, source, suffix, label->second, job);
  }
  remove_file_quietly(*second);
  return place_tool_output(*first, source, suffix, label->second, job);
}

}  // namespace quorla

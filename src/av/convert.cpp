// The conversion entry: picks the case by kind and label, checks the output folder, probes the
// source, has the builders prepare the arguments and runs them into a placed file.
#include "av/convert.h"

#include <algorithm>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "av/tools.h"
#include "av/video_args.h"
#include "av/wide_sound.h"
#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAudioLabels[] = {"MP3", "M4A", "WAV", "OGG", "WMA", "FLAC", "OPUS", "AIFF"};

// Labels are compared exactly, capitals included.
bool is_audio_label(std::string_view label) {
  for (auto l : kAudioLabels)
    if (l == label) return true;
  return false;
}

// Chooses by source kind first, because the same label reads differently by source: MP3 from a
// video is about saving its sound, MP3 from an audio file about converting it.
std::string failure_message_for(FileKind kind, std::string_view label) {
  switch (kind) {
    case FileKind::audio:
      return "This audio file could not be converted.";
    case FileKind::video:
      if (label == "GIF") return "This video could not be turned into a GIF.";
      if (label == "MP3") return "The sound from this video could not be saved.";
      return "This video could not be converted.";
    case FileKind::gif:
      return "This GIF could not be converted.";
    default:
      return "This video could not be converted.";
  }
}

// A sound too wide for ffmpeg's filters, to a target that holds fewer channels: mixed down to 7.1
// first (progress to 0.5), then written from the mix like any other sound.
ConverterResult convert_wide_sound(const ProbedMedia& probed, const MediaStream& sound, const fs::path& source,
                                   std::string_view label, std::string_view extension, const std::string& failure,
                                   const JobContext& job) {
  auto mix = mix_wide_sound(probed, sound, failure, 0.0f, 0.5f, job);
  if (!mix) return mix.take_error();
  // Removes the mix's folder on every way out from here on, including the early error returns. It
  // has to live until ffmpeg has finished reading mix->file.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() { remove_folder_quietly(folder); }
  } cleanup{mix->folder};
  auto args = convert_audio_default(mix->info, label);
  if (!args) return args.take_error();
  // The arguments were built from the mix's info, but ffmpeg also has to be told how to read the
  // mix file, so its own input options replace those of the builder.
  args->input_args = mix->input_args;
  args->source_holds = MediaContent::none;  // the source was read whole into the mix
  if (says_mixed_down(label)) args->notes.push_back(mixed_down_note(sound.channels));
  auto scratch = make_temp_output_path(source, extension, job);
  if (!scratch) return scratch.take_error();
  std::error_code ec;
  fs::path abs = fs::absolute(*scratch, ec);
  if (ec) return fail(fmt::format("{}\n{}", failure, ec.message()));
  if (auto run = run_ffmpeg_conversion(*args, mix->file, abs, job, failure, 0.5f, 1.0f); !run) return run.take_error();
  auto placed = place_output_file(abs, source, "", extension, job);
  // Reported only once the file is in place, so a failed placement never shows as complete.
  if (placed) job.report(1.0f);
  return placed;
}

}  // namespace

// Encodes into a scratch file and only then places it, so a failed run leaves no half-written file
// under the final name. ffmpeg reads task.input, while task.source decides the name and folder;
// the two may differ after a probe.
ConverterResult run_media_job(const FfmpegJob& task, const FfmpegArgs& args, const JobContext& job) {
  auto scratch = make_temp_output_path(task.source, task.extension, job);
  if (!scratch) return scratch.take_error();
  std::error_code ec;
  fs::path abs = fs::absolute(*scratch, ec);
  if (ec) return fail(fmt::format("{}\n{}", task.failure_message, ec.message()));
  if (auto run = run_ffmpeg_conversion(args, task.input, abs, job, task.failure_message, 0.0f, 1.0f); !run)
    return run.take_error();
  auto placed = place_output_file(abs, task.source, task.suffix, task.extension, job);
  if (!placed) return placed;
  job.report(1.0f);
  return placed;
}

Result<FfmpegArgs> convert_video_to_gif(const MediaInfo& info) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture to convert.");
  // Tone mapping has to come first in the chain, so that scaling and the palette work on the
  // colours that will be shown.
  std::string filter = is_hdr(*v) ? tonemap_filter_for(*v, "yuv420p") + "," : "";
  // The picture is split because the palette is computed from one copy and applied to the other.
  // min(480,iw) never enlarges, and -1 keeps the proportions: 1920x1080 becomes 480x270, while a
  // width of 320 stays as it is.
  filter +=
      "fps=12,scale='min(480,iw)':-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse="
      "dither=bayer:bayer_scale=5:diff_mode=rectangle";
  FfmpegArgs args;
  args.holds = MediaContent::picture;
  // Kept in step with the -t below: a 40 s video is stated as 15 s, a 6 s one as 6 s. An unknown
  // length stays unset.
  if (info.duration) args.duration = std::min(*info.duration, 15.0);
  // As an input option, -t makes ffmpeg stop reading after 15 s. That also bounds what the filter
  // has to hold back, since the palette is complete only at the end of its input.
  args.input_args = {"-t", "15"};
  args.output_args = {"-map", fmt::format("0:{}", v->index), "-an", "-sn", "-dn", "-vf", filter, "-loop", "0"};
  args.muxer = "gif";
  return args;
}

ConverterResult convert_media(const fs::path& input, std::string_view label, const JobContext& job) {
  const fs::path source = absolute_media_path(input);
  const FileKind kind = kind_of_path(source);
  const auto extension = extension_of_format(label);
  const std::string cannot = fmt::format("Quorla cannot convert this file to {}.", label);
  if (!extension) return fail(cannot);
  const std::string failure = failure_message_for(kind, label);

  // Checked before the probe, so that an unusable folder is reported without reading the media
  // first.
  if (auto folder = check_media_output_folder(source, job); !folder) return folder.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;

  // Starts out as the refusal; a pair of kind and label that matches no branch below, such as an
  // audio file to MP4, leaves it in place and returns it.
  Result<FfmpegArgs> args = fail(cannot);
  const MediaTarget* target = video_target_for_format(label);
  const bool to_sound = (kind == FileKind::audio && is_audio_label(label)) || (kind == FileKind::video && label == "MP3");
  // Only the first sound is looked at. WAV and AIFF skip the mix-down and go through the ordinary
  // branch below, which keeps the source as the input.
  if (auto sounds = list_audio_streams(info); to_sound && !sounds.empty() &&
                                              sounds.front()->channels > kFfmpegFilterChannels && label != "WAV" &&
                                              label != "AIFF")
    return convert_wide_sound(*probed, *sounds.front(), source, label, *extension, failure, job);
  if (kind == FileKind::audio && is_audio_label(label)) {
    args = convert_audio_default(info, label);
  } else if (kind == FileKind::video && label == "MP3") {
    args = convert_audio_default(info, "MP3");
  } else if (kind == FileKind::video && label == "GIF") {
    args = convert_video_to_gif(info);
  } else if ((kind == FileKind::video || kind == FileKind::gif) && target) {
    VideoOutputOptions options;
    options.from_gif = kind == FileKind::gif;
    options.subtitles = SubtitleMode::Drop;
    args = build_video_output_args(info, *target, options);
  }
  if (!args) return args.take_error();
  FfmpegJob task{source, probed->path, std::string(*extension), "", failure};
  return run_media_job(task, *args, job);
}

ConverterResult compress_video_same_format(const fs::path& input, std::string_view label, const JobContext& job) {
  const fs::path source = absolute_media_path(input);
  const std::string unavailable = fmt::format("{} is not available for this file.", label);
  // Both conditions give the same message, and they are tested before anything is probed.
  if (label != "Compress" || kind_of_path(source) != FileKind::video) return fail(unavailable);
  const std::string ext = lowercase_extension(source);
  std::string_view container;
  // m4v uses the MP4 container settings but keeps its own extension further down, so clip.m4v does
  // not come out as an mp4 file.
  if (ext == "mp4" || ext == "m4v") container = "MP4";
  else if (ext == "mov") container = "MOV";
  else if (ext == "mkv") container = "MKV";
  else if (ext == "webm") container = "WEBM";
  else if (ext == "avi") container = "AVI";
  else if (ext == "wmv") container = "WMV";
  else return fail(unavailable);
  const MediaTarget* target = video_target_for_format(container);
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  VideoOutputOptions options;
  options.subtitles = SubtitleMode::Drop;
  // A default CompressSize stands for no settings: setting it is what asks the builder for a
  // compressing encode, without a side limit or preset from the user.
  options.compress_size = CompressSize{};
  auto args = build_video_output_args(probed->info, *target, options);
  if (!args) return args.take_error();
  std::string extension = ext == "m4v" ? "m4v" : std::string(*extension_of_format(container));
  FfmpegJob task{source, probed->path, extension, " compressed", "This video could not be compressed."};
  return run_media_job(task, *args, job);
}

ConverterResult run_media_tool_shim(const ToolRequest& request, const JobContext& job) {
  return run_media_tool(request, job);
}

}  // namespace quorla

// The conversion entry: picks the case by kind and label, checks the output folder, probes the
// source, has the builders prepare the arguments and runs them into a placed file.
#include "av/convert.h"

#include <algorithm>

#include <fmt/format.h>

#include "av/audio_args.h"
#include "av/tools.h"
#include "av/video_args.h"
#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAudioLabels[] = {"MP3", "M4A", "WAV", "OGG", "WMA", "FLAC", "OPUS", "AIFF"};

bool is_audio_label(std::string_view label) {
  for (auto l : kAudioLabels)
    if (l == label) return true;
  return false;
}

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

// Whether the result is to hold a picture (a video, a GIF) rather than only sound: every audio output
// drops other pictures with "-vn" or goes to a container that holds sound alone (a cover travels as a
// second stream beside the sound, so it is the sound that is looked for there).
bool result_holds_picture(const FfmpegArgs& args) {
  for (std::string_view m : {"mp3", "ipod", "wav", "ogg", "opus", "flac", "aiff"})
    if (args.muxer == m) return false;
  return std::find(args.output_args.begin(), args.output_args.end(), "-vn") == args.output_args.end();
}

// ffmpeg ends well having written no sample when its source has a stream but no readable packet (an
// M4A whose sound data is gone, a WMA header without a packet): such a file is never placed. One
// packet of the stream that matters is read, so the check costs the same whatever the length.
Status check_media_result(const fs::path& result, const FfmpegArgs& args, std::string_view failure_message,
                          const JobContext& job) {
  const bool picture = result_holds_picture(args);
  auto run = run_ffprobe({"-v", "error", "-select_streams", picture ? "V:0" : "a:0", "-show_entries",
                          "packet=stream_index", "-read_intervals", "%+#1", "-of", "csv=p=0"},
                         result, job.cancel_flag);
  if (!run && run.error() == kCancelledText) return run.take_error();
  if (is_cancelled(job)) return fail(kCancelledText);
  const bool holds = run && run->exit_code && *run->exit_code == 0 &&
                     run->stdout_text.find_first_not_of(" \t\r\n") != std::string::npos;
  if (holds) return {};
  // A disk that filled up while ffmpeg wrote leaves such a file too: that is what the user is told then.
  return fail(explain_full_folder(
      fmt::format("{}\n{}", failure_message, picture ? "it holds no picture" : "it holds no sound"),
      result.parent_path(), true));
}

}  // namespace

ConverterResult run_media_job(const FfmpegJob& task, const FfmpegArgs& args, const JobContext& job) {
  auto scratch = make_temp_output_path(task.source, task.extension, job);
  if (!scratch) return scratch.take_error();
  std::error_code ec;
  fs::path abs = fs::absolute(*scratch, ec);
  if (ec) return fail(fmt::format("{}\n{}", task.failure_message, ec.message()));
  if (auto run = run_ffmpeg_conversion(args, task.input, abs, job, task.failure_message, 0.0f, 1.0f); !run)
    return run.take_error();
  // An empty file is placement's to refuse, with its own words (a full folder among them).
  std::error_code size_ec;
  const bool empty = fs::file_size(abs, size_ec) == 0 && !size_ec;
  if (auto whole = empty ? Status{} : check_media_result(abs, args, task.failure_message, job); !whole) {
    remove_file_quietly(abs);
    return whole.take_error();
  }
  auto placed = place_output_file(abs, task.source, task.suffix, task.extension, job);
  if (!placed) return placed;
  job.report(1.0f);
  return placed;
}

Result<FfmpegArgs> convert_video_to_gif(const MediaInfo& info) {
  const MediaStream* v = find_video_stream(info);
  if (!v) return fail("This file has no picture to convert.");
  std::string filter = is_hdr(*v) ? tonemap_filter_for(*v, "yuv420p") + "," : "";
  filter +=
      "fps=12,scale='min(480,iw)':-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse="
      "dither=bayer:bayer_scale=5:diff_mode=rectangle";
  FfmpegArgs args;
  if (info.duration) args.duration = std::min(*info.duration, 15.0);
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

  if (auto folder = check_media_output_folder(source, job); !folder) return folder.take_error();
  auto probed = probe_media(source, job);
  if (!probed) return probed.take_error();
  const MediaInfo& info = probed->info;

  Result<FfmpegArgs> args = fail(cannot);
  const MediaTarget* target = video_target_for_format(label);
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
  if (label != "Compress" || kind_of_path(source) != FileKind::video) return fail(unavailable);
  const std::string ext = lowercase_extension(source);
  std::string_view container;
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

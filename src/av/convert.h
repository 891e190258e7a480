// The audio and video family's entries for the job system: a conversion of one file to a target
// label, the runner of a prepared job that the tools share, the default Compress of a video, and
// the door to the tools. Everything runs on the calling job's worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "av/ffmpeg.h"
#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

// One prepared conversion; its arguments travel beside it.
struct FfmpegJob {
  std::filesystem::path source;  // names and places the output
  std::filesystem::path input;   // what ffmpeg reads
  std::string extension;         // of the output, without the dot
  std::string suffix;            // after the source's stem
  std::string failure_message;   // first line of a failure
};

// Converts an audio, video or GIF file to the label's format beside its source; progress 0..1, then 1.0 once placed.
ConverterResult convert_media(const std::filesystem::path& input, std::string_view label, const JobContext& job);
// Runs ffmpeg into a hidden scratch file and places it; 1.0 is reported after placing.
ConverterResult run_media_job(const FfmpegJob& task, const FfmpegArgs& args, const JobContext& job);
// The job of a sound wider than ffmpeg's filters take (wide_sound.h): mixed down to 7.1 first
// (progress to 0.5), then `build`'s arguments for the mix (its MediaInfo, whose one sound is the
// mix) run from it into place as `task` says. The mix-down is said beside "Saved" where
// says_mixed_down of `label`.
using BuildFromInfo = std::function<Result<FfmpegArgs>(const MediaInfo&)>;
ConverterResult run_wide_sound_job(const ProbedMedia& probed, const MediaStream& sound, const FfmpegJob& task,
                                   std::string_view label, const BuildFromInfo& build, const JobContext& job);
// The arguments of a GIF: the first 15 s at 12 frames per second, at most 480 wide, own palette.
Result<FfmpegArgs> convert_video_to_gif(const MediaInfo& info);
// "Compress" of a video dropped without settings: re-encoded into its own container, " compressed".
ConverterResult compress_video_same_format(const std::filesystem::path& source, std::string_view label,
                                           const JobContext& job);
// The job system's entry of the audio and video tools.
ConverterResult run_media_tool_shim(const ToolRequest& request, const JobContext& job);

}  // namespace quorla

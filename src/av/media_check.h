// The one check of every road that reads audio or video (conversion, Compress, Remove metadata, the
// tag editor, Normalize and the other tools, the tool windows' queries): the file holds at least
// one sample of sound, or one frame of picture, that decodes at or after its start. The same
// question judges a result before it is placed, read from what its ffmpeg run already reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "av/ffmpeg.h"
#include "av/media_info.h"
#include "core/progress.h"

namespace quorla {

// "it holds no sound" / "it holds no picture": the detail of a file or a result without it.
std::string_view missing_content_text(MediaContent what);

// What a road reads of a probed file: the sound of a file of the audio kind; of any other the picture
// when it has one (attached covers are not one), else the sound; none when it has neither.
MediaContent main_content(const std::filesystem::path& path, const MediaInfo& info);

// The check: one ffmpeg run decodes the file's first sound (picture) stream, or `stream` when given,
// up to its first sample (frame) at or after the start, so it costs the same for any length. Messages:
// "This file could not be read.\nit holds no sound" ("no picture"), "Cancelled.", the runner's.
Status check_media_content(const std::filesystem::path& path, MediaContent what, const ProgressSink& sink,
                           std::optional<std::uint64_t> stream = std::nullopt);
// The same for a probed file and its main content; nothing to check when it has neither.
Status check_probed_media(const ProbedMedia& probed, const ProgressSink& sink);

// `refusal` (a length that cannot be read, ...) unless the file fails the check: then the check's
// message, the answer every road gives such a file.
Error refusal_or_check(Error refusal, const ProbedMedia& probed, const ProgressSink& sink);

// Results under this many samples of sound are decoded once more before they are kept: that short,
// what a decoder gives back depends on the codec's framing (a WMA frame of 2,048 samples, the edit
// list of an M4A, Vorbis's first packets), which the encoder's counts cannot tell.
inline constexpr std::uint64_t kShortResultSamples = 16384;

// Whether a finished run's result holds what `args.holds` asks, from the run's own counts (a
// short sound result is decoded, see above). A result that holds it, or a run that asks nothing: {}.
// Otherwise the source is checked (`args.source_holds`): its message when it lacks it too, else
// "<failure_message>\nit holds no sound" ("no picture").
Status judge_media_result(const FfmpegArgs& args, const FfmpegReport& report, const std::filesystem::path& input,
                          const std::filesystem::path& output, std::string_view failure_message,
                          const ProgressSink& sink);

}  // namespace quorla

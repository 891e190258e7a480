// The one check of every road that reads audio or video (conversion, Compress, Remove metadata, the
// tag editor, Normalize and the other tools, the tool windows' queries): the file holds at least
// one sample of sound that ffmpeg decodes, wherever it lies, or one frame of picture at or after
// its start. A result is judged before it is placed, read from what its ffmpeg run already
// reported: its sound must lie at or after its start, where a reader of it begins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// up to its first sample (frame), so it costs the same for any length. Messages:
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

// The head of every audio chain: sound before the start (an encoder's priming that the source's
// header leaves in, or what a damaged header places there) is left out, as a player leaves it out
// where sound follows it, so a result's counts are what a reader gets. Where all of a source's
// sound lies there, the result is written again with kMoveToStart in its place.
inline constexpr const char* kTrimBeforeStart = "atrim=start=0";
inline constexpr const char* kMoveToStart = "asetpts=PTS-STARTPTS";
// `args` with the chain's kTrimBeforeStart made kMoveToStart; nothing when its chain has none.
std::optional<FfmpegArgs> with_sound_moved_to_start(const FfmpegArgs& args);

// Runs the conversion again with other arguments into the same output; what that run reported.
using RunAgain = std::function<Result<FfmpegReport>(const FfmpegArgs&)>;

// Whether a finished run's result holds what `args.holds` asks, from the run's own counts (a
// short sound result is decoded, see above). A result that holds it, or a run that asks nothing: {}.
// Otherwise the source is checked (`args.source_holds`): its message when it lacks it too. A source
// whose sound all lay before its start is written again from its first sample (`run_again`, with
// with_sound_moved_to_start); a result still without it is "<failure_message>\nit holds no sound"
// ("no picture"), and gone.
Status judge_media_result(const FfmpegArgs& args, const FfmpegReport& report, const std::filesystem::path& input,
                          const std::filesystem::path& output, std::string_view failure_message,
                          const ProgressSink& sink, const RunAgain& run_again = {});

}  // namespace quorla

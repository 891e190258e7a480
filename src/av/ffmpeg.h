// Running ffprobe and ffmpeg for the audio and video family: the probe of a source, the one runner of
// every conversion (encoder choice at run time, progress, failure wording), the tools' plain runner,
// and the small texts every command line shares. Everything blocks the calling thread (a job worker
// or a query thread); the helpers' output is read by the process runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "av/media_info.h"
#include "core/process.h"
#include "core/job_context.h"

namespace quorla {

// The absolute path that ffmpeg is to read, and what ffprobe found in it.
struct ProbedMedia {
  std::filesystem::path path;
  MediaInfo info;
};

// Runs ffprobe on the file, which may open nothing but that file (core/media_inputs.h). Messages:
// "Cancelled.", "This file could not be found.\n<path>", the locator's and the runner's, "This file
// could not be read.\n<reason>" (a playlist or concat list: kListOfFilesText) and the reader's.
Result<ProbedMedia> probe_media(const std::filesystem::path& path, const ProgressSink& sink);

struct VideoEncode {
  std::uint64_t bitrate = 0;           // bits per second
  std::uint32_t keyframe_interval = 0;  // frames
  std::uint64_t frame_pixels = 0;       // of the encoded picture, 0 when unknown
  std::uint64_t source_pixels = 0;      // of the largest decoded picture, 0 when unknown
};

// What a file or a result is read for: its sound or its picture.
enum class MediaContent { none, sound, picture };

struct ExtraInput {
  std::vector<std::string> args;  // before its "-i"
  std::filesystem::path path;
};

// The arguments of one ffmpeg run; the encoder of an H.264 picture and of AAC sound is chosen at run time.
struct FfmpegArgs {
  std::optional<VideoEncode> video_encode;
  std::optional<double> duration;  // length of the output, for progress
  std::vector<std::string> input_args;
  std::vector<ExtraInput> extra_inputs;
  std::vector<std::string> output_args;
  std::vector<std::uint32_t> aac_outputs;  // output sound streams given to AAC
  std::string aac_bitrate;                 // "192k"
  std::string muxer;                       // "-f"
  // Why the picture cannot be encoded at all (its frames are larger than its encoder takes): the run
  // then answers the failure message with it, and ffmpeg is not started.
  std::optional<std::string> refused;
  // What the result must hold to be kept: at least one sample (frame) of its first sound (picture)
  // stream at or after its start (media_check.h). When it holds none, the source is checked for
  // `source_holds` (else the same) to say which of the two lacks it.
  MediaContent holds = MediaContent::none;
  std::optional<MediaContent> source_holds;
  // Said beside "Saved" when a job's run ends well ("Its 16 channels were mixed down to 8.").
  std::vector<std::string> notes;
};

// One output stream of a finished ffmpeg run, as its final report counts it.
struct OutputStreamCount {
  std::string type;           // "audio", "video", "subtitle", ...
  bool encoded = false;       // else copied
  std::uint64_t frames = 0;   // given to the encoder
  std::uint64_t samples = 0;  // given to the encoder, of sound
  std::uint64_t packets = 0;  // written
};

// What a conversion run told besides its errors.
struct FfmpegReport {
  std::vector<OutputStreamCount> outputs;  // of the (first) output file, in order
  std::string notes;                       // its lines below the error level, without their level tags
};

// ffmpeg's standard error written under kLeveledLogLevel, taken apart: the lines of level error
// and worse (without their "[error] " tags, as "-loglevel error" alone would have written them)
// and the rest, with the final per-stream counts read out of it. A line without a tag continues the
// one before; text with no tag at all counts as errors.
struct LeveledLog {
  std::string errors;
  FfmpegReport report;
};
LeveledLog split_leveled_log(std::string_view text);
// "level+verbose": every line tagged with its level, down to the final per-stream counts.
inline constexpr const char* kLeveledLogLevel = "level+verbose";

// Runs ffmpeg from `input` into `output` (a scratch file the caller places). Progress within
// [low, high). On failure the output is gone and the message starts with `failure_message`
// ("Could not save here.\n<tail>" when the system refused the write, "Cancelled." on a cancel).
// A result that holds nothing of what `args.holds` asks (judged from the run's own report) is a
// failure too: the source's check message when the source lacks it as well (media_check.h), else
// "<failure_message>\nit holds no sound" ("no picture").
Status run_ffmpeg_conversion(const FfmpegArgs& args, const std::filesystem::path& input,
                             const std::filesystem::path& output, const ProgressSink& sink,
                             std::string_view failure_message, float low, float high);
// The same for a job: an H.264 picture that only the last encoder of the list (mpeg4) could write
// is saved, and the job's note says so (kMpeg4FallbackNote).
// `report`, when given, receives what the run told (a filter's own report among its notes).
Status run_ffmpeg_conversion(const FfmpegArgs& args, const std::filesystem::path& input,
                             const std::filesystem::path& output, const JobContext& job,
                             std::string_view failure_message, float low, float high,
                             FfmpegReport* report = nullptr);
inline constexpr const char* kMpeg4FallbackNote =
    "Its picture is MPEG-4 Part 2, not H.264: the H.264 encoder could not take it.";

// The "-c:v" group of one H.264 encoder (or of mpeg4, for any other name). libx264 gets fewer
// threads and a shorter look-ahead for large frames (`frame_pixels`), as core/budgets.h measured.
std::vector<std::string> build_video_encoder_args(std::string_view encoder, std::uint64_t bitrate,
                                                  std::uint32_t keyframe_interval, std::uint64_t frame_pixels = 0);
// The decoder threads of a source whose picture is encoded to H.264, by its decoded frame's pixels:
// none (ffmpeg's own choice) for frames small enough, fewer for the large ones (core/budgets.h).
std::optional<std::uint32_t> h264_source_decoder_threads(std::uint64_t source_pixels);
// Whether QUORLA_AV_BREAK names this encoder: its use is then made to fail.
bool is_forced_failure(std::string_view stage);
// The H.264 encoders to try in order: a hardware one that passed its test encode, libx264, mpeg4.
// Tested once per process; a cancel during the test stores nothing and answers "Cancelled.".
Result<std::vector<std::string>> h264_encoder_list(const ProgressSink& sink);
// Forgets the stored list (tests).
void reset_h264_encoder_list();

// The tools' runner: "-nostdin -hide_banner -nostats -loglevel L -progress pipe:1" and `args`, every
// file input guarded as core/media_inputs.h says. A run that fails has its standard error as
// helper_failure_text words it; a successful run's lines stay as ffmpeg wrote them.
// Reports low..high by the run's time against `duration` (nothing without one). The exit code is the caller's to judge.
Result<ConverterOutput> run_ffmpeg(const std::vector<std::string>& args, std::string_view log_level,
                                   std::optional<double> duration, float low, float high, const ProgressSink& sink);

// The same with the caller's handler of the progress lines instead of the time mapping.
Result<ConverterOutput> run_ffmpeg_lines(const std::vector<std::string>& args, std::string_view log_level,
                                         const LineHandler& on_line, const ProgressSink& sink);

// A line handler for steps that report nothing of their own (packet scans, extractions) while their
// output arrives: once a second a small value below 0.001 that differs from the last, so the stall
// watchdog of media jobs sees the job alive.
LineHandler heartbeat_lines(const ProgressSink& sink);


// ffprobe with `args` and then "-i" and `input`, the input guarded as core/media_inputs.h says. A run
// that fails has its standard error as helper_failure_text words it (kListOfFilesText for a refused list).
Result<ConverterOutput> run_ffprobe(std::vector<std::string> args, const std::filesystem::path& input,
                                    const CancelFlag& cancel, const LineHandler& on_line = {});

// Writes "quorla-av: <text>" to standard error when QUORLA_AV_DEBUG is set.
void av_debug(std::string_view text);

// Six decimals without trailing zeros: 0.5 -> "0.5", 12.0 -> "12", -0 -> "0".
std::string format_number(double value);
// The HDR-to-SDR chain ending in the given pixel format.
std::string choose_tonemap_filter(std::string_view pix_fmt);
// The same chain for one HDR stream. A stream that is HDR only by its Dolby Vision flag, with no
// transfer written, gets the input colours named in the first step (zscale finds no path otherwise).
std::string tonemap_filter_for(const MediaStream& stream, std::string_view pix_fmt);

// Whether a new file can be made where the source's outputs go. "Could not save here.\n<folder>: <error>".
Status check_media_output_folder(const std::filesystem::path& source, const JobContext& job);

// A path made absolute the way the family does it (relative to the current folder, "." and ".."
// resolved, links not followed); the path unchanged when that fails.
std::filesystem::path absolute_media_path(const std::filesystem::path& path);

}  // namespace quorla

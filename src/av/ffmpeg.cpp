/*
 * Builds command lines for ffprobe and ffmpeg, runs them as child processes and turns their output
 * into results or messages for the user. A conversion goes from run_ffmpeg_conversion to
 * run_conversion_attempts, which tries the H.264 encoders in order, splits the log into errors and
 * notes and hands back a report; judge_media_result then decides on the written file and may ask
 * for another run. The encoder list is shared by the whole process: it is tested on first use
 * under g_encoder_mu and kept until reset_h264_encoder_list. Callers of the plain runners must
 * check the exit code themselves, as a failed run is still returned as a value.
 */
#include "av/ffmpeg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "av/helper_text.h"
#include "av/media_check.h"
#include "base/paths.h"
#include "core/budgets.h"
#include "core/env.h"
#include "core/media_inputs.h"
#include "core/output.h"
#include "base/path_text.h"
#include "core/progress_lines.h"
#include "base/text.h"
#include "core/vendor.h"
#include "base/os_error.h"
#include "base/thread.h"
#include "formats/unicode.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

// Only the presence of the variable counts, not its content, and it is looked up again on each
// call.
bool av_debug_on() { return env_override_os("AV_DEBUG").has_value(); }

// For debug lines only: nothing is quoted, so an argument with a space in it looks like two.
std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += lossy_utf8(a);
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// The hardware encoders tried once per process, in order. Those of other platforms do not exist in
// this ffmpeg build and are not asked for.
constexpr std::string_view kHardwareEncoders[] = {"h264_nvenc", "h264_qsv"};
// Holds for each encoder separately, so testing both can keep g_encoder_mu locked for about ten
// seconds.
constexpr auto kTestEncodeLimit = std::chrono::seconds(5);

// Guards g_encoders and is held during the test encodes as well.
std::mutex g_encoder_mu;
// No value means not tested yet. Once set, the list holds at least the two software encoders.
std::optional<std::vector<std::string>> g_encoders;

// Runs one helper with a watchdog that stops it at `limit` after `start`, or when the job is
// cancelled. The watchdog has ended before this returns.
Result<ConverterOutput> run_converter_with_side_thread(const fs::path& program, const std::vector<std::string>& args,
                                                       const CancelFlag& job_cancel,
                                                       std::chrono::steady_clock::time_point start,
                                                       std::chrono::steady_clock::duration limit) {
  // A flag of its own, apart from job_cancel: reaching the limit has to stop this one process
  // without marking the whole job as cancelled.
  auto stop = make_cancel_flag();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto watchdog = spawn_thread("quorla-av-test", kDefaultStack, [stop, done, job_cancel, start, limit] {
    while (!done->load()) {
      if (job_cancel && job_cancel->load()) break;
      if (std::chrono::steady_clock::now() - start >= limit) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop also ends when the process is done, and then no stop must be raised.
    if (!done->load()) stop->store(true);
  });
  if (!watchdog) return fail(fmt::format("Could not start the converter.\n{}", watchdog.error()));
  auto result = run_converter_process(program, args, stop);
  // Has to come before the join, or the watchdog would go on polling until the limit or a cancel
  // and hold up a run that has already ended.
  done->store(true);
  watchdog->join();
  return result;
}

// Encodes 0.2 s of black at 30 fps, six frames, into the null muxer. An encoder can be built into
// ffmpeg and still fail to open for want of the hardware or driver, so only a real encode tells. A
// timeout, a cancel or a watchdog that did not start also gives false; the caller must sort out
// the cancel itself.
bool test_encode_passes(const fs::path& ffmpeg, std::string_view encoder, const ProgressSink& sink) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "color=black:s=256x144:r=30:d=0.2"};
  for (auto& a : build_video_encoder_args(encoder, 1'000'000, 30)) args.push_back(std::move(a));
  for (const char* a : {"-f", "null", "-"}) args.emplace_back(a);
  auto run = run_converter_with_side_thread(ffmpeg, args, sink.cancel_flag, std::chrono::steady_clock::now(),
                                            kTestEncodeLimit);
  return run && run->exit_code && *run->exit_code == 0;
}

}  // namespace

namespace {

// A failed run's standard error becomes what the user may read of it (the lines of a successful
// run stay as they are: the tools read their measurements there).
Result<ConverterOutput> as_read_when_failed(Result<ConverterOutput> run, const std::vector<std::string>& args) {
  // Passes on two cases unchanged: a process that could not be run, whose error is already set,
  // and exit code 0. A missing exit code is treated as a failure.
  if (!run || (run->exit_code && *run->exit_code == 0)) return run;
  run->stderr_text = refused_as_list_of_files(run->stderr_text)
                         ? std::string(kListOfFilesText)
                         : clean_helper_lines(run->stderr_text, shown_paths(args), SIZE_MAX);
  return run;
}

}  // namespace

namespace {

// Ordered from most to least severe; split_leveled_log relies on it, taking the first three as
// errors.
constexpr std::string_view kLevels[] = {"panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"};

// The end of the "[name @ 0x...] " context prefixes of a log line.
std::size_t context_end(std::string_view line) {
  // In "[mov @ 0x55d0] [error] x" the first bracket holds " @ 0x" and is passed over with its
  // space, giving 15; "[error]" does not, so the loop stops there and the level tag is left for
  // the caller to find.
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] == '[') {
    const std::size_t close = line.find(']', pos);
    if (close == std::string_view::npos || line.substr(pos, close - pos).find(" @ 0x") == std::string_view::npos) break;
    pos = close + 1;
    while (pos < line.size() && line[pos] == ' ') ++pos;
  }
  return pos;
}

// The decimal number that ends right before `at` in `text` ("12 packets": the 12), if any.
std::optional<std::uint64_t> number_before(std::string_view text, std::size_t at) {
  std::size_t begin = at;
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
  // Nineteen digits always fit into 64 unsigned bits, twenty may not, so longer runs are refused
  // rather than allowed to wrap.
  if (begin == at || at - begin > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (std::size_t i = begin; i < at; ++i) n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return n;
}

// "  Output stream #0:1 (audio): 3 frames encoded (3072 samples); 4 packets muxed (1234 bytes); "
std::optional<OutputStreamCount> read_stream_count(std::string_view line) {
  // For the line above, the type is "audio", packets 4, frames 3 and samples 3072. A line without
  // " packets muxed" is no count at all and gives nothing.
  const std::string_view head = "  Output stream #0:";
  if (!line.starts_with(head)) return std::nullopt;
  std::string_view rest = line.substr(head.size());
  const std::size_t open = rest.find(" ("), close = rest.find("): ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  OutputStreamCount count;
  count.type = std::string(rest.substr(open + 2, close - open - 2));
  rest = rest.substr(close + 3);
  const std::size_t muxed = rest.find(" packets muxed");
  if (muxed == std::string_view::npos) return std::nullopt;
  count.packets = number_before(rest, muxed).value_or(0);
  // ffmpeg prints this part for encoded streams, so a copied stream keeps its packet count and
  // leaves encoded unset.
  if (const std::size_t encoded = rest.find(" frames encoded"); encoded != std::string_view::npos) {
    count.encoded = true;
    count.frames = number_before(rest, encoded).value_or(0);
    // The position test keeps the match within the encoding part, ahead of the packet count.
    if (const std::size_t samples = rest.find(" samples)"); samples != std::string_view::npos && samples < muxed)
      count.samples = number_before(rest, samples).value_or(0);
  }
  return count;
}

}  // namespace

// Sorts the lines of a run logged with level tags into errors and notes, and gathers the
// per-stream counts on the way. A line without a tag takes the level of the last tagged one, which
// keeps messages of several lines together.
LeveledLog split_leveled_log(std::string_view text) {
  LeveledLog log;
  bool error_level = true;  // text before any tag is taken for errors
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string kept(line);
    const std::size_t ctx = context_end(line);
    bool verbose = false;  // tagged so on this very line
    for (std::size_t i = 0; i < std::size(kLevels); ++i) {
      const std::string tag = fmt::format("[{}] ", kLevels[i]);
      if (line.substr(ctx).starts_with(tag)) {
        error_level = i <= 2;
        verbose = kLevels[i] == "verbose" && ctx == 0;
        // Cuts out the level tag but keeps the context: "[mov @ 0x1] [error] bad" is stored as
        // "[mov @ 0x1] bad".
        kept = std::string(line.substr(0, ctx)) + std::string(line.substr(ctx + tag.size()));
        break;
      }
    }
    std::string& into = error_level ? log.errors : log.report.notes;
    if (!into.empty()) into += '\n';
    into += kept;
    // The counts are ffmpeg's own lines of that level, without a context; the last report counts
    // (a tag of the file, printed at the info level, cannot pose as one).
    if (!verbose) continue;
    // This heading opens a new report, so counts gathered before it are dropped.
    if (kept.starts_with("Output file #")) log.report.outputs.clear();
    if (auto count = read_stream_count(kept)) log.report.outputs.push_back(std::move(*count));
  }
  return log;
}

// The input is appended last, after the caller's options, and the whole list then passes through
// with_media_input_options before the run. The result may be a failed run, with its standard error
// already reworded for the user.
Result<ConverterOutput> run_ffprobe(std::vector<std::string> args, const fs::path& input, const CancelFlag& cancel,
                                    const LineHandler& on_line) {
  auto ffprobe = ffprobe_path();
  if (!ffprobe) return ffprobe.take_error();
  args.push_back("-i");
  args.push_back(input.string());
  auto guarded = with_media_input_options(std::move(args));
  if (!guarded) return guarded.take_error();
  return as_read_when_failed(run_converter_process(*ffprobe, *guarded, cancel, on_line), *guarded);
}

void av_debug(std::string_view text) {
  if (!av_debug_on()) return;
  // The line is put together first and written with a single call, so messages from several
  // threads do not mix within a line.
  std::string line = fmt::format("quorla-av: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// An absolute path starts with "/", so ffmpeg cannot take a name such as "a:b.mp4" for a protocol
// prefix. Normalising works on the text alone and does not look at links. If the path cannot be
// made absolute it is returned as given.
fs::path absolute_media_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec || abs.empty()) return path;
  return abs.lexically_normal();
}

Result<ProbedMedia> probe_media(const fs::path& path, const ProgressSink& sink) {
  if (is_cancelled(sink)) return fail(kCancelledText);
  sink.report(0.0f);
  // Tested before the path is made absolute: there is no name to show, so the message carries the
  // system's text for a missing file.
  if (path.empty()) return fail(fmt::format("This file could not be found.\n{}", os_error_text(ENOENT)));
  fs::path abs = absolute_media_path(path);
  struct stat st {};
  // Asking the file system first gives a missing file or a folder a plain message instead of
  // ffprobe's own words.
  if (::stat(abs.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return fail(fmt::format("This file could not be found.\n{}", lossy_utf8(abs.native())));
  auto run = run_ffprobe({"-v", "error", "-print_format", "json", "-show_format", "-show_streams"}, abs, sink.cancel_flag);
  if (!run) return run.take_error();
  if (!run->exit_code || *run->exit_code != 0) return fail(fmt::format("This file could not be read.\n{}", stderr_tail(*run)));
  auto info = parse_ffprobe_json(run->stdout_text);
  if (!info) return info.take_error();
  // Hands back the absolute path, so later steps work on the same file that was probed.
  return ProbedMedia{abs, std::move(*info)};
}

// The peak rate and the buffer are both twice the target: 1,000,000 bit/s allows peaks of
// 2,000,000 with a buffer that holds one second at that peak.
std::vector<std::string> build_video_encoder_args(std::string_view encoder, std::uint64_t bitrate,
                                                  std::uint32_t keyframe_interval, std::uint64_t frame_pixels) {
  const std::string b = std::to_string(bitrate);
  const std::string b2 = std::to_string(bitrate * 2);
  const std::string g = std::to_string(keyframe_interval);
  if (encoder == "h264_nvenc")
    return {"-c:v", "h264_nvenc", "-preset", "p5", "-profile:v", "high", "-rc", "vbr", "-b:v", b, "-maxrate", b2,
            "-bufsize", b2, "-g", g};
  if (encoder == "h264_qsv")
    return {"-c:v", "h264_qsv", "-preset", "medium", "-profile:v", "high", "-b:v", b, "-maxrate", b2, "-bufsize", b2,
            "-g", g};
  // The limits are tested from the largest down, and the first that is exceeded decides. Frames at
  // or below the smallest limit get no thread option, which leaves the count to x264.
  if (encoder == "libx264") {
    std::vector<std::string> out = {"-c:v", "libx264", "-preset", "fast", "-b:v", b, "-maxrate", b2, "-bufsize", b2, "-g", g};
    // Each thread and each frame looked ahead holds whole frames: large ones would take the encoder
    // past the helper ceiling, and it would fail to open (core/budgets.h).
    if (frame_pixels > kH264TwoThreadsPixels)
      out.insert(out.end(), {"-threads", "1", "-rc-lookahead", "0", "-bf", "0", "-refs", "1", "-mbtree", "0"});
    else if (frame_pixels > kH264FourThreadsPixels)
      out.insert(out.end(), {"-threads", "2", "-rc-lookahead", "5"});
    else if (frame_pixels > kH264EightThreadsPixels)
      out.insert(out.end(), {"-threads", "4", "-rc-lookahead", "10"});
    else if (frame_pixels > kH264OwnThreadsPixels)
      out.insert(out.end(), {"-threads", "8"});
    return out;
  }
  // Any other name ends here, not just "mpeg4".
  return {"-c:v", "mpeg4", "-b:v", b, "-g", g};
}

// Uses the encoder's pixel limits for the decoder but has no step of eight: sources that exceed
// the smallest limit and not the four-thread one get 4. No value means that no -threads option is
// given and ffmpeg chooses.
std::optional<std::uint32_t> h264_source_decoder_threads(std::uint64_t source_pixels) {
  if (source_pixels > kH264TwoThreadsPixels) return 1;
  if (source_pixels > kH264FourThreadsPixels) return 2;
  if (source_pixels > kH264OwnThreadsPixels) return 4;
  return std::nullopt;
}

// AV_BREAK holds a comma-separated list of encoder names that are to fail. With "h264_nvenc, aac"
// and the stage "aac", the first piece does not match, the second does once its space is trimmed.
bool is_forced_failure(std::string_view stage) {
  auto list = env_override("AV_BREAK");
  if (!list) return false;
  std::string_view rest = *list;
  while (true) {
    auto comma = rest.find(',');
    if (trim_white_space(rest.substr(0, comma)) == stage) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

Result<std::vector<std::string>> h264_encoder_list(const ProgressSink& sink) {
  // Held through the tests, so jobs starting together wait for one round of them instead of each
  // running its own.
  std::lock_guard lock(g_encoder_mu);
  if (g_encoders) return *g_encoders;
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return ffmpeg.take_error();
  std::optional<std::string> found;
  for (auto encoder : kHardwareEncoders) {
    bool passed = test_encode_passes(*ffmpeg, encoder, sink);
    // Checked before the outcome is used: a cancelled test looks like a failed one, and storing
    // that would rule out a working hardware encoder for later jobs. Returning here leaves the
    // list unset.
    if (is_cancelled(sink)) return fail(kCancelledText);
    if (passed) {
      found = std::string(encoder);
      break;
    }
  }
  av_debug(fmt::format("hardware H.264 encoder: {}", found.value_or("none")));
  std::vector<std::string> list;
  // The order is the order of attempts in run_conversion_attempts: the first hardware encoder that
  // passed, if there is one, then libx264, then mpeg4.
  if (found) list.push_back(*found);
  list.emplace_back("libx264");
  list.emplace_back("mpeg4");
  g_encoders = list;
  return list;
}

// The next caller of h264_encoder_list tests the hardware again. If a test is running, this waits
// for it to end.
void reset_h264_encoder_list() {
  std::lock_guard lock(g_encoder_mu);
  g_encoders.reset();
}

namespace {

struct Conversion {
  std::string encoder;  // of the picture, empty when the arguments carried their own
  FfmpegReport report;
};

// What an ended write says when ffmpeg 5.1 still exits with 0: the trailer (or a packet) could
// not be written, the file is cut short.
bool write_failed(std::string_view errors) {
  return contains(errors, "Error writing trailer") || contains(errors, "No space left on device");
}

// One conversion; on success the encoder that wrote the picture and what the run reported.
Result<Conversion> run_conversion_attempts(const FfmpegArgs& args, const fs::path& input, const fs::path& output,
                                           const ProgressSink& sink, std::string_view failure_message, float low,
                                           float high) {
  // A refusal decided while the arguments were built is reported before any process starts or the
  // output is touched.
  if (args.refused) return fail(fmt::format("{}\n{}", failure_message, *args.refused));
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return ffmpeg.take_error();
  std::vector<std::string> encoders;
  if (args.video_encode) {
    auto list = h264_encoder_list(sink);
    if (!list) return list.take_error();
    encoders = std::move(*list);
  }
  const std::string aac_encoder = "aac";
  // Index of the encoder in use. It only moves forward, so there are at most as many runs as
  // encoders in the list.
  std::size_t v = 0;
  while (true) {
    // What an earlier attempt left behind must not be taken for the result of this one.
    remove_file_quietly(output);
    if (is_cancelled(sink)) return fail(kCancelledText);
    // Every line tagged with its level: the errors are what the user reads, the final counts below
    // them tell what the result holds.
    std::vector<std::string> a = {"-nostdin", "-hide_banner", "-loglevel", kLeveledLogLevel};
    a.insert(a.end(), args.input_args.begin(), args.input_args.end());
    if (args.video_encode) {
      const auto& e = *args.video_encode;
      // ffmpeg applies an option to the file named next, so -threads ahead of -i limits the
      // decoder, while the one from build_video_encoder_args, placed after the inputs, limits the
      // encoder. The larger of the two picture sizes decides.
      if (auto threads = h264_source_decoder_threads(std::max(e.source_pixels, e.frame_pixels))) {
        a.push_back("-threads");
        a.push_back(std::to_string(*threads));
      }
    }
    a.push_back("-i");
    a.push_back(input.string());
    // Added after the main input, which therefore stays input 0 for the stream maps.
    for (const auto& extra : args.extra_inputs) {
      a.insert(a.end(), extra.args.begin(), extra.args.end());
      a.push_back("-i");
      a.push_back(extra.path.string());
    }
    a.insert(a.end(), args.output_args.begin(), args.output_args.end());
    if (args.video_encode) {
      for (auto& item : build_video_encoder_args(encoders[v], args.video_encode->bitrate,
                                                 args.video_encode->keyframe_interval, args.video_encode->frame_pixels))
        a.push_back(std::move(item));
      // The later -profile:v replaces the valid one, and no encoder knows this name, so the
      // attempt fails on demand and the fallback can be tried out on working hardware.
      if (is_forced_failure(encoders[v])) {
        a.push_back("-profile:v");
        a.push_back("bogus");
      }
    }
    // The options are set per audio output: index 1 gives "-c:a:1 aac" and "-b:a:1" with the
    // bitrate, and other audio outputs keep what output_args says.
    for (auto i : args.aac_outputs) {
      a.push_back(fmt::format("-c:a:{}", i));
      a.push_back(aac_encoder);
      a.push_back(fmt::format("-b:a:{}", i));
      a.push_back(args.aac_bitrate);
      if (is_forced_failure(aac_encoder)) {
        a.push_back(fmt::format("-profile:a:{}", i));
        a.push_back("bogus");
      }
    }
    // Progress goes to standard output, where the line handler reads it; -nostats keeps the
    // running status line out of the log that is split below. The closing -f takes the muxer
    // pushed next.
    for (const char* item : {"-progress", "pipe:1", "-nostats", "-f"}) a.emplace_back(item);
    a.push_back(args.muxer);
    a.push_back(output.string());
    auto guarded = with_media_input_options(std::move(a));
    if (!guarded) return guarded.take_error();
    a = std::move(*guarded);
    av_debug(fmt::format("ffmpeg {}", join_args(a)));

    auto run = run_converter_process(*ffmpeg, a, sink.cancel_flag,
                                     out_time_progress(args.duration, sink.progress, low, high));
    if (!run) {
      remove_file_quietly(output);
      // A cancel keeps its exact text, because failure_or_check recognises it by comparison.
      if (run.error() == kCancelledText) return run.take_error();
      return fail(fmt::format("{}\n{}", failure_message, run.error()));
    }
    LeveledLog log = split_leveled_log(run->stderr_text);
    // From here on the text holds errors only. The searches below depend on that: an encoder's
    // name in an ordinary informational line must not count as its failure.
    run->stderr_text = std::move(log.errors);
    if (run->exit_code && *run->exit_code == 0 && !write_failed(run->stderr_text))
      return Conversion{args.video_encode ? encoders[v] : std::string(), std::move(log.report)};
    av_debug(fmt::format("failed ({}):\n{}",
                         run->exit_code ? fmt::format("Some({})", *run->exit_code) : std::string("None"),
                         stderr_tail(*run)));
    const std::string tail = helper_failure_text(*run, a);
    const std::string& err = run->stderr_text;
    // The next encoder is tried only when the errors name the current one or speak of opening an
    // encoder. Other failures, such as a damaged input, would just repeat with each encoder and
    // are reported at once.
    if (args.video_encode && v + 1 < encoders.size() && (contains(err, encoders[v]) || contains(err, "opening encoder"))) {
      ++v;
      continue;
    }
    // No further attempt follows, so the partial file is removed before one of the messages below
    // is chosen.
    remove_file_quietly(output);
    if (refused_as_list_of_files(err)) return fail(fmt::format("{}\n{}", failure_message, kListOfFilesText));
    if (contains(err, "Permission denied") || contains(err, "Access is denied"))
      return fail(fmt::format("Could not save here.\n{}", tail));
    return fail(fmt::format("{}\n{}", failure_message, tail));
  }
}

// A run that failed on a source without sound that ffmpeg decodes gets the answer every road gives
// that source ("it holds no sound"), not ffmpeg's words of the decoder it did not find. (A picture
// is not decoded again after a failure: a refused one is never opened, its frames being too large.)
Error failure_or_check(Error failure, const FfmpegArgs& args, const fs::path& input, const ProgressSink& sink) {
  // When the source's own content is not stated, that of the result stands in for it. The check
  // can only replace the message: if it finds nothing wrong, the original failure is returned.
  const MediaContent source = args.source_holds.value_or(args.holds);
  if (source != MediaContent::sound || args.refused || failure.message == kCancelledText ||
      failure.message.starts_with("Could not save here."))
    return failure;
  if (auto checked = check_media_content(input, source, sink); !checked) return checked.take_error();
  return failure;
}

}  // namespace

// For callers with just a progress sink: neither notes nor the report reach them. If the judge
// asks for another run, it writes to the same output path with the arguments the judge passes in.
Status run_ffmpeg_conversion(const FfmpegArgs& args, const fs::path& input, const fs::path& output,
                             const ProgressSink& sink, std::string_view failure_message, float low, float high) {
  auto run = run_conversion_attempts(args, input, output, sink, failure_message, low, high);
  if (!run) return failure_or_check(run.take_error(), args, input, sink);
  return judge_media_result(args, run->report, input, output, failure_message, sink, [&](const FfmpegArgs& again) {
    auto rerun = run_conversion_attempts(again, input, output, sink, failure_message, low, high);
    return rerun ? Result<FfmpegReport>(std::move(rerun->report)) : Result<FfmpegReport>(rerun.take_error());
  });
}

Status run_ffmpeg_conversion(const FfmpegArgs& args, const fs::path& input, const fs::path& output,
                             const JobContext& job, std::string_view failure_message, float low, float high,
                             FfmpegReport* report) {
  auto run = run_conversion_attempts(args, input, output, job, failure_message, low, high);
  if (!run) return failure_or_check(run.take_error(), args, input, job);
  std::optional<Conversion> second;  // the run again from the first sample, when there was one
  auto run_again = [&](const FfmpegArgs& again) -> Result<FfmpegReport> {
    auto rerun = run_conversion_attempts(again, input, output, job, failure_message, low, high);
    if (!rerun) return rerun.take_error();
    // Kept whole, not just its report, because the encoder of this run is needed afterwards as
    // well; the report is therefore returned as a copy.
    second = std::move(*rerun);
    return second->report;
  };
  if (auto whole = judge_media_result(args, run->report, input, output, failure_message, job, run_again); !whole)
    return whole.take_error();
  // Must come before the notes and the report, so that both describe the run whose file remains. A
  // first run with a hardware encoder followed by a second with mpeg4 has to add the fallback
  // note.
  if (second) *run = std::move(*second);
  if (run->encoder == "mpeg4") job.add_note(kMpeg4FallbackNote);
  for (const auto& note : args.notes) job.add_note(note);
  if (report) *report = std::move(run->report);
  return {};
}

// The caller supplies inputs, outputs and their options in args; only the general options are put
// in front. Progress lines arrive at on_line through standard output.
Result<ConverterOutput> run_ffmpeg_lines(const std::vector<std::string>& args, std::string_view log_level,
                                         const LineHandler& on_line, const ProgressSink& sink) {
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return ffmpeg.take_error();
  std::vector<std::string> a = {"-nostdin", "-hide_banner", "-nostats", "-loglevel", std::string(log_level),
                                "-progress", "pipe:1"};
  a.insert(a.end(), args.begin(), args.end());
  auto guarded = with_media_input_options(std::move(a));
  if (!guarded) return guarded.take_error();
  av_debug(fmt::format("ffmpeg {}", join_args(*guarded)));
  return as_read_when_failed(run_converter_process(*ffmpeg, *guarded, sink.cancel_flag, on_line), *guarded);
}

Result<ConverterOutput> run_ffmpeg(const std::vector<std::string>& args, std::string_view log_level,
                                   std::optional<double> duration, float low, float high, const ProgressSink& sink) {
  return run_ffmpeg_lines(args, log_level, out_time_progress(duration, sink.progress, low, high), sink);
}

// Shows that a run of unknown length is alive, by reporting a tiny changing value at most once a
// second as lines come in. The state sits behind a shared pointer, so copies of the handler share
// one clock and counter.
LineHandler heartbeat_lines(const ProgressSink& sink) {
  struct Beat {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::uint32_t count = 0;
  };
  auto beat = std::make_shared<Beat>();
  return [beat, progress = sink.progress](std::string_view) {
    if (!progress) return;
    auto now = std::chrono::steady_clock::now();
    if (now - beat->last < std::chrono::seconds(1)) return;
    beat->last = now;
    // Runs from 1 to 999 and starts again at 1, so the value reported differs from the previous
    // one yet stays below 0.001.
    beat->count = beat->count % 999 + 1;
    progress(static_cast<float>(beat->count) * 1e-6f);
  };
}

std::string format_number(double value) {
  std::string s = fmt::format("{:.6f}", value);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s.empty() || s == "-0") return "0";
  return s;
}

// Tone mapping needs linear light in floating point, hence the conversion to gbrpf32le ahead of it
// and back to the bt709 curve after it. Pixel formats starting with "yuv" are written in limited
// range, others such as rgb24 in full range.
std::string choose_tonemap_filter(std::string_view pix_fmt) {
  std::string_view range = pix_fmt.starts_with("yuv") ? "tv" : "pc";
  return fmt::format(
      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:desat=0,zscale=t=bt709:m=bt709:"
      "r={},format={}",
      range, pix_fmt);
}

std::string tonemap_filter_for(const MediaStream& stream, std::string_view pix_fmt) {
  std::string chain = choose_tonemap_filter(pix_fmt);
  // Without a stated transfer zscale cannot tell how to linearise the picture, so the PQ curve and
  // BT.2020 colours are given outright. They are inserted right after the first "zscale=", making
  // it "zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:t=linear" and so on.
  if (stream.dolby_vision && (stream.color_transfer.empty() || stream.color_transfer == "unknown"))
    chain.insert(std::string_view("zscale=").size(), "tin=smpte2084:pin=bt2020:min=bt2020nc:");
  return chain;
}

// Finds out whether the folder can be written to by creating a small file there and deleting it at
// once. O_EXCL ensures that an existing file is never opened or deleted, and the process id keeps
// two running programs from using the same name.
Status check_media_output_folder(const fs::path& source, const JobContext& job) {
  auto folder = output_folder_for(source, job);
  if (!folder) return folder.take_error();
  fs::path probe = *folder / fmt::format(".~quorla-{}-w.tmp", ::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  // Something already has that name; it is left alone and the folder is accepted.
  if (errno == EEXIST) return {};
  return fail(fmt::format("Could not save here.\n{}: {}", lossy_utf8(folder->native()), last_os_error_text()));
}

}  // namespace quorla

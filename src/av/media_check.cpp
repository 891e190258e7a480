// The check that a media file (or a result) holds sound or picture past its start, and the
// judgement of a finished run's result from its own counts.
#include "av/media_check.h"

#include <system_error>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

const OutputStreamCount* first_output_of(const FfmpegReport& report, std::string_view type) {
  for (const auto& s : report.outputs)
    if (s.type == type) return &s;
  return nullptr;
}

// Whether ffmpeg gets at least one sample (frame) of the stream out of the file. A source's sound
// counts wherever its samples lie: what a header places before the start (an encoder delay or a
// padding that overlaps the sound) is still sound that ffmpeg decodes and every player plays.
// A result's must lie at or after its start (`past_start`), where a reader of its container
// begins. The run stops at the first frame, and is judged by what it decoded: damaged frames
// before it (a decoding error each) are not a file without sound, whatever share of the few
// frames read they make.
Result<bool> decodes_some(const fs::path& path, MediaContent what, const ProgressSink& sink,
                          std::optional<std::uint64_t> stream, bool past_start) {
  const bool sound = what == MediaContent::sound;
  const std::string map = stream ? fmt::format("0:{}", *stream) : std::string(sound ? "0:a:0" : "0:V:0");
  std::vector<std::string> args = {"-max_error_rate", "1", "-threads", "1", "-i", path.string(), "-map", map};
  if (sound && past_start) args.insert(args.end(), {"-af", "atrim=start=0"});
  if (!sound) args.insert(args.end(), {"-vf", "trim=start=0"});
  args.insert(args.end(), {sound ? "-frames:a" : "-frames:v", "1", "-f", "null", "-"});
  auto run = run_ffmpeg_lines(args, kLeveledLogLevel, heartbeat_lines(sink), sink);
  if (!run) return run.take_error();
  const auto report = split_leveled_log(run->stderr_text).report;
  const OutputStreamCount* out = first_output_of(report, sound ? "audio" : "video");
  return out && (sound ? out->samples : out->frames) > 0;
}

Error lacks(MediaContent what) { return fail(fmt::format("This file could not be read.\n{}", missing_content_text(what))); }

}  // namespace

std::string_view missing_content_text(MediaContent what) {
  return what == MediaContent::picture ? "it holds no picture" : "it holds no sound";
}

MediaContent main_content(const fs::path& path, const MediaInfo& info) {
  const bool sound = !list_audio_streams(info).empty();
  if (kind_of_path(path) == FileKind::audio) return sound ? MediaContent::sound : MediaContent::none;
  if (find_video_stream(info)) return MediaContent::picture;
  return sound ? MediaContent::sound : MediaContent::none;
}

Status check_media_content(const fs::path& path, MediaContent what, const ProgressSink& sink,
                           std::optional<std::uint64_t> stream) {
  if (what == MediaContent::none) return {};
  auto holds = decodes_some(path, what, sink, stream, false);
  if (!holds) return holds.take_error();
  if (!*holds) return lacks(what);
  return {};
}

Status check_probed_media(const ProbedMedia& probed, const ProgressSink& sink) {
  const MediaContent what = main_content(probed.path, probed.info);
  std::optional<std::uint64_t> stream;
  if (what == MediaContent::sound) stream = list_audio_streams(probed.info).front()->index;
  if (what == MediaContent::picture) stream = find_video_stream(probed.info)->index;
  return check_media_content(probed.path, what, sink, stream);
}

Error refusal_or_check(Error refusal, const ProbedMedia& probed, const ProgressSink& sink) {
  if (auto whole = check_probed_media(probed, sink); !whole) return whole.take_error();
  return refusal;
}

namespace {

// Whether the result of a finished run holds what `args.holds` asks, from the run's own counts.
Result<bool> result_holds(const FfmpegArgs& args, const FfmpegReport& report, const fs::path& output,
                          const ProgressSink& sink) {
  const bool sound = args.holds == MediaContent::sound;
  const OutputStreamCount* out = first_output_of(report, sound ? "audio" : "video");
  // No counts to read (ffmpeg wrote none): the result itself is asked.
  if (report.outputs.empty()) return decodes_some(output, args.holds, sink, std::nullopt, true);
  if (!out) return false;
  if (!out->encoded) return out->packets > 0;  // a copy decodes as its source does, which its road has checked
  if (!sound) return out->frames > 0 && out->packets > 0;
  if (out->samples == 0 || out->packets == 0) return false;
  if (out->samples >= kShortResultSamples) return true;
  return decodes_some(output, args.holds, sink, std::nullopt, true);
}

}  // namespace

std::optional<FfmpegArgs> with_sound_moved_to_start(const FfmpegArgs& args) {
  FfmpegArgs moved = args;
  for (std::size_t i = 0; i + 1 < moved.output_args.size(); ++i) {
    std::string& chain = moved.output_args[i + 1];
    if (moved.output_args[i] != "-af" || !chain.starts_with(kTrimBeforeStart)) continue;
    chain.replace(0, std::string_view(kTrimBeforeStart).size(), kMoveToStart);
    return moved;
  }
  return std::nullopt;
}

Status judge_media_result(const FfmpegArgs& args, const FfmpegReport& report, const fs::path& input,
                          const fs::path& output, std::string_view failure_message, const ProgressSink& sink,
                          const RunAgain& run_again) {
  if (args.holds == MediaContent::none) return {};
  // An empty file is placement's to refuse, in its own words (a full folder among them).
  std::error_code ec;
  if (fs::file_size(output, ec) == 0 && !ec) return {};
  auto holds = result_holds(args, report, output, sink);
  if (!holds) return holds.take_error();
  if (*holds) return {};
  remove_file_quietly(output);
  const MediaContent source = args.source_holds.value_or(args.holds);
  if (auto checked = check_media_content(input, source, sink); !checked) return checked.take_error();
  // The source has sound, and all of it lay before its start, which the chain leaves out: written
  // again from its first sample on, so the result holds what the source does.
  if (auto moved = with_sound_moved_to_start(args); moved && run_again) {
    auto again = run_again(*moved);
    if (!again) return again.take_error();
    if (fs::file_size(output, ec) == 0 && !ec) return {};
    auto now = result_holds(*moved, *again, output, sink);
    if (!now) return now.take_error();
    if (*now) return {};
    remove_file_quietly(output);
  }
  // A disk that filled up while ffmpeg wrote leaves such a file too: that is what the user is told then.
  return fail(explain_full_folder(fmt::format("{}\n{}", failure_message, missing_content_text(args.holds)),
                                  output.parent_path(), true));
}

}  // namespace quorla

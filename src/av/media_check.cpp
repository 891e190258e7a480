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

// Whether ffmpeg gets at least one sample (frame) of the stream out of the file at or after its
// start. Sound before the start (priming, or what a damaged header places there) is trimmed off
// first, as a player leaves it out; the run stops at the first frame that remains.
Result<bool> decodes_past_start(const fs::path& path, MediaContent what, const ProgressSink& sink,
                                std::optional<std::uint64_t> stream) {
  const bool sound = what == MediaContent::sound;
  const std::string map = stream ? fmt::format("0:{}", *stream) : std::string(sound ? "0:a:0" : "0:V:0");
  std::vector<std::string> args = {"-threads", "1", "-i", path.string(), "-map", map};
  if (sound) args.insert(args.end(), {"-af", "atrim=start=0", "-frames:a", "1"});
  else args.insert(args.end(), {"-vf", "trim=start=0", "-frames:v", "1"});
  args.insert(args.end(), {"-f", "null", "-"});
  auto run = run_ffmpeg_lines(args, kLeveledLogLevel, heartbeat_lines(sink), sink);
  if (!run) return run.take_error();
  if (!run->exit_code || *run->exit_code != 0) return false;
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
  auto holds = decodes_past_start(path, what, sink, stream);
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

Status judge_media_result(const FfmpegArgs& args, const FfmpegReport& report, const fs::path& input,
                          const fs::path& output, std::string_view failure_message, const ProgressSink& sink) {
  if (args.holds == MediaContent::none) return {};
  // An empty file is placement's to refuse, in its own words (a full folder among them).
  std::error_code ec;
  if (fs::file_size(output, ec) == 0 && !ec) return {};
  const bool sound = args.holds == MediaContent::sound;
  bool holds = false;
  const OutputStreamCount* out = first_output_of(report, sound ? "audio" : "video");
  if (report.outputs.empty()) {
    // No counts to read (ffmpeg wrote none): the result itself is asked.
    auto decoded = decodes_past_start(output, args.holds, sink, std::nullopt);
    if (!decoded) return decoded.take_error();
    holds = *decoded;
  } else if (out && !out->encoded) {
    holds = out->packets > 0;  // a copy decodes as its source does, which its road has checked
  } else if (out && sound) {
    holds = out->samples > 0 && out->packets > 0;
    if (holds && out->samples < kShortResultSamples) {
      auto decoded = decodes_past_start(output, args.holds, sink, std::nullopt);
      if (!decoded) return decoded.take_error();
      holds = *decoded;
    }
  } else if (out) {
    holds = out->frames > 0 && out->packets > 0;
  }
  if (holds) return {};
  remove_file_quietly(output);
  const MediaContent source = args.source_holds.value_or(args.holds);
  if (auto checked = check_media_content(input, source, sink); !checked) return checked.take_error();
  // A disk that filled up while ffmpeg wrote leaves such a file too: that is what the user is told then.
  return fail(explain_full_folder(fmt::format("{}\n{}", failure_message, missing_content_text(args.holds)),
                                  output.parent_path(), true));
}

}  // namespace quorla

/*
 * Moves chapters and text subtitles onto the timeline of a cut or speed-changed video and adds
 * them to an ffmpeg plan. Chapters come first, then the subtitle tracks one by one; both are
 * mapped through the kept segments, and what survives is written to a scratch file that joins the
 * plan as a further input. The plan's arguments refer to those inputs by position, so nothing may
 * be inserted before them afterwards. The scratch files must stay until the caller's run has
 * ended.
 */
#include "av/cuts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>

#include "av/graph.h"
#include "av/time_lists.h"
#include "core/budgets.h"
#include "core/output.h"
#include "base/path_text.h"
#include "core/vendor.h"
#include "base/os_error.h"

namespace quorla {
namespace fs = std::filesystem;
namespace {

std::string temp_folder_error(const std::string& detail) { return fmt::format("Quorla cannot use its temp folder.\n{}", detail); }

// An unreadable, oversized or non-UTF-8 file gives an empty text, which yields no cues, so carry
// leaves that track out and goes on.
std::string read_extracted(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMediaReportBytes) return {};
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return is_valid_utf8(text) ? text : std::string();
}

// An empty result means that no subtitles are added to this output, as for Matroska when streams
// are copied.
std::optional<std::string_view> subtitle_codec_for(std::string_view muxer, bool copy) {
  if (muxer == "matroska") return copy ? std::nullopt : std::optional<std::string_view>("srt");
  if (muxer == "webm") return "webvtt";
  if (muxer == "mp4" || muxer == "mov") return "mov_text";
  return std::nullopt;
}

bool is_text_subtitle(std::string_view codec) {
  for (std::string_view c : {"srt", "ass", "ssa", "text", "subrip", "webvtt", "mov_text"})
    if (codec == c) return true;
  return false;
}

// Fills `made` as it goes instead of returning it, so the caller still knows the files written so
// far when a later step fails.
Status carry(FfmpegArgs& plan, const fs::path& source, const MediaInfo& info, std::string_view muxer,
             const std::vector<std::pair<double, double>>& segments, double speed, bool copy, const ProgressSink& sink,
             std::vector<fs::path>& made) {
  const double lead_in = video_start_delay(info);
  // Chapters.
  auto probe = run_ffprobe({"-v", "error", "-show_chapters", "-of", "json"}, source, sink.cancel_flag, heartbeat_lines(sink));
  if (!probe) return probe.take_error();
  auto report = nlohmann::json::parse(probe->stdout_text, nullptr, false);
  // Parsing does not throw here; broken JSON gives a value that is not an object, and the list
  // stays null.
  const nlohmann::json* list = report.is_object() && report.contains("chapters") ? &report["chapters"] : nullptr;
  auto chapters = collect_chapters(list, info.start_time + lead_in);
  if (!chapters.empty()) {
    std::vector<std::pair<double, double>> ranges;
    // One range per chapter, in the same order, because piece.range is used as an index back into
    // chapters.
    for (const auto& c : chapters) ranges.emplace_back(c.start, c.end);
    std::vector<Chapter> moved;
    for (const auto& piece : map_times_through_segments(ranges, segments, speed))
      moved.push_back({chapters[piece.range].title, piece.start, piece.end});
    if (moved.empty()) {
      // Without this, ffmpeg would copy the source's chapters with their old times.
      plan.output_args.insert(plan.output_args.end(), {"-map_chapters", "-1"});
    } else {
      auto path = make_temp_path("txt");
      if (!path) return path.take_error();
      if (auto w = write_private_file(*path, format_ffmetadata_chapters(moved)); !w) return w;
      made.push_back(*path);
      plan.extra_inputs.push_back({{"-f", "ffmetadata"}, *path});
      // Input 0 is the video itself, so the size after the push is the new input's index: the
      // first extra file is input 1.
      plan.output_args.insert(plan.output_args.end(), {"-map_chapters", std::to_string(plan.extra_inputs.size())});
    }
  }

  // Text subtitles.
  auto codec = subtitle_codec_for(muxer, copy);
  // Chapters added above stay in the plan; this is a success without subtitles.
  if (!codec) return {};
  std::uint32_t n = 0;
  for (const auto& s : info.streams) {
    if (s.codec_type != "subtitle" || !is_text_subtitle(s.codec_name)) continue;
    auto extraction = make_temp_path("srt");
    if (!extraction) return extraction.take_error();
    auto run = run_ffmpeg_lines({"-i", source.string(), "-map", fmt::format("0:{}", s.index), "-c:s", "srt", "-f", "srt",
                                 extraction->string()},
                                "error", heartbeat_lines(sink), sink);
    const std::string text = run && run->exit_code && *run->exit_code == 0 ? read_extracted(*extraction) : std::string();
    // Removed before either outcome is examined, as this file never enters `made`. A run that
    // could not be carried out fails the whole carry, whereas a nonzero exit code only drops this
    // track.
    remove_file_quietly(*extraction);
    if (!run) return run.take_error();
    std::vector<SrtCue> cues = parse_srt_cues(text);
    std::vector<std::pair<double, double>> ranges;
    for (auto& c : cues) {
      c.start -= lead_in;
      c.end -= lead_in;
      ranges.emplace_back(c.start, c.end);
    }
    std::vector<SrtCue> moved;
    for (const auto& piece : map_times_through_segments(ranges, segments, speed))
      moved.push_back({cues[piece.range].text, piece.start, piece.end});
    if (copy) {
      // In a copying run, cues must end 0.05 s before the joined length. Segments 10-20 and 30-35
      // at speed 1 give 14.95, so a cue ending at 15 is shortened and one starting at 14.945 is
      // dropped as too short. The 1e9 keeps an open end finite.
      double limit = -0.05;
      for (const auto& [a, b] : segments) limit += (std::min(b, 1e9) - a) / speed;
      for (auto& c : moved) c.end = std::min(c.end, limit);
      std::erase_if(moved, [](const SrtCue& c) { return c.end - c.start < 0.01; });
    }
    if (moved.empty()) continue;
    auto out = make_temp_path("srt");
    if (!out) return out.take_error();
    if (auto w = write_private_file(*out, format_srt_cues(moved)); !w) return w;
    made.push_back(*out);
    plan.extra_inputs.push_back({{}, *out});
    plan.output_args.insert(plan.output_args.end(), {"-map", fmt::format("{}:0", plan.extra_inputs.size()),
                                                     fmt::format("-c:s:{}", n), std::string(*codec)});
    for (const auto& [key, value] : s.tags) {
      if (key != "language") continue;
      plan.output_args.insert(plan.output_args.end(), {fmt::format("-metadata:s:s:{}", n), "language=" + value});
      break;
    }
    // Counts only the tracks really added, which keeps -c:s:n and the language tag on the same
    // output stream when a track was skipped.
    ++n;
  }
  return {};
}

}  // namespace

Status write_private_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(temp_folder_error(last_os_error_text()));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried from the same offset; a short write continues after the
    // bytes already taken.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error text is taken before close, which may overwrite errno.
      std::string why = last_os_error_text();
      ::close(fd);
      remove_file_quietly(path);
      return fail(temp_folder_error(why));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so the file counts as written only
  // after this succeeds.
  if (::close(fd) != 0) {
    std::string why = last_os_error_text();
    remove_file_quietly(path);
    return fail(temp_folder_error(why));
  }
  return {};
}

// A failure does not undo changes to the plan, which may then name files already deleted; the
// caller must not run it.
Result<std::vector<fs::path>> carry_chapters_and_subtitles(FfmpegArgs& plan, const fs::path& source,
                                                           const MediaInfo& info, std::string_view muxer,
                                                           const std::vector<std::pair<double, double>>& segments,
                                                           double speed, bool copy, const ProgressSink& sink) {
  std::vector<fs::path> made;
  if (auto done = carry(plan, source, info, muxer, segments, speed, copy, sink, made); !done) {
    // Nothing of a failed carry stays in the temp folder.
    remove_files_quietly(made);
    return done.take_error();
  }
  return made;
}

}  // namespace quorla

// Subtitles: one tolerant reader for SRT and WebVTT, the SRT, WebVTT and plain-text writers, and the
// converter of the subtitle kind. Runs on the calling job thread; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_context.h"

namespace quorla {

// One cue. Its texts are views into the text that was parsed, which must outlive the cue.
struct SubtitleCue {
  std::string_view settings;               // what follows the end time on the timing line, trimmed
  std::span<const std::string_view> lines; // text lines as they stand, in order
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// The cues of one text, in file order; `cues[i].lines` point into `line_store`.
struct SubtitleCues {
  std::vector<SubtitleCue> cues;
  std::vector<std::string_view> line_store;

  SubtitleCues() = default;
  SubtitleCues(const SubtitleCues&) = delete;
  SubtitleCues& operator=(const SubtitleCues&) = delete;
  SubtitleCues(SubtitleCues&&) = default;
  SubtitleCues& operator=(SubtitleCues&&) = default;
};

struct TimingLine {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string_view settings;
};

SubtitleCues parse_cues(std::string_view text);
std::optional<TimingLine> parse_timing_line(std::string_view line);
std::optional<std::uint64_t> parse_timestamp(std::string_view text);
std::optional<std::uint64_t> parse_digits(std::string_view text);

// Where a writer's text goes: it gathers in `text`, and after every cue `after_cue` may hand it on
// (the converter spills it to the output file, so a large file is never held twice).
class SubtitleOut {
 public:
  virtual ~SubtitleOut() = default;
  virtual void after_cue() {}
  std::string text;
};

void write_srt(std::span<const SubtitleCue> cues, bool from_vtt, SubtitleOut& out);
void write_vtt(std::span<const SubtitleCue> cues, bool from_vtt, SubtitleOut& out);
void write_txt(std::span<const SubtitleCue> cues, SubtitleOut& out);
std::string write_srt(std::span<const SubtitleCue> cues, bool from_vtt);
std::string write_vtt(std::span<const SubtitleCue> cues, bool from_vtt);
std::string write_txt(std::span<const SubtitleCue> cues);

// Converts a subtitle file to "SRT", "VTT" or "TXT" beside it (or in the job's save-to folder).
ConverterResult subtitles_convert(const std::filesystem::path& source, std::string_view target,
                                  const JobContext& job);

}  // namespace quorla

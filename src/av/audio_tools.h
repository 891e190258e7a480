// The audio tools (Trim, Bleep, Sound) and Normalize of audio and video: each reads its settings,
// probes the input, builds its filter graph, runs ffmpeg and places a copy in the source's format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job_context.h"

namespace quorla {

ConverterResult trim_audio(const std::filesystem::path& source, const nlohmann::json& settings, const JobContext& job);
ConverterResult bleep_audio(const std::filesystem::path& source, const nlohmann::json& settings, const JobContext& job);
ConverterResult adjust_sound(const std::filesystem::path& source, const nlohmann::json& settings, const JobContext& job);
ConverterResult normalize_loudness(const std::filesystem::path& source, const nlohmann::json& settings,
                                   const JobContext& job);

// The first word after the first `key` in the line, as a number.
std::optional<double> number_after_key(std::string_view line, std::string_view key);
// The kept range with silence at its ends left out, from silencedetect's report. "This part is silent.".
Result<std::pair<double, double>> silent_ends_from_log(std::string_view log, double s, double e);

using TimeRange = std::pair<double, double>;
// Clamped, without ranges under 1 ms, sorted, ranges closer than 10 ms joined.
std::vector<TimeRange> merge_time_ranges(std::vector<TimeRange> ranges, double duration);
std::vector<std::string> bleep_interval_exprs(const std::vector<TimeRange>& ranges);
std::string build_bleep_graph(const std::vector<TimeRange>& ranges, bool beep, double frequency, std::uint32_t sample_rate,
                              std::uint32_t channels, std::string_view layout);

// The channel mix of Sound, or nothing when it changes nothing.
std::optional<std::string> sound_pan(std::string_view mode, std::uint32_t channels, double left, double right);
std::string build_pan_expression(bool mono_output, std::uint32_t source_channels, double left, double right);

// "loudnorm=I=..:LRA=..:TP=.." from "lufs", "lra", "tp".
Result<std::string> read_loudness_targets(const nlohmann::json& settings);
// One value of loudnorm's report: a text holding a finite number.
std::optional<double> read_loudnorm_value(const nlohmann::json& report, std::string_view key);
// The five values of loudnorm's report that its second pass is given.
struct LoudnormMeasure {
  double i = 0, lra = 0, tp = 0, thresh = 0, offset = 0;
};
// The last report in ffmpeg's log ("This file is silent." without one, or with a value that does not count).
Result<LoudnormMeasure> loudnorm_report_from_log(std::string_view log);
// The highest loudness (and gate) loudnorm takes as measured, LUFS.
inline constexpr double kLoudestMeasurable = -1.0;
// The second-pass filter text: the prefix (with its comma), then loudnorm with the measured values.
// A sound measured louder than kLoudestMeasurable is first brought down by whole decibels
// ("volume=-5dB,") and measured values to match.
std::string second_pass_text(const LoudnormMeasure& measured, std::string_view prefix, std::string_view base);
// The same, from ffmpeg's log.
Result<std::string> second_pass_from_log(std::string_view log, std::string_view prefix, std::string_view base);
// Runs the measuring pass (progress 0..0.4) and gives the second-pass filter text (and, when asked,
// the values measured). A file that reads as silent there, or fails, is checked first
// (media_check.h): its message when its sound does not decode.
Result<std::string> measure_loudnorm(const std::filesystem::path& input, std::uint64_t stream_index,
                                     std::optional<std::string_view> prefix, std::string_view base,
                                     std::optional<double> duration, std::string_view failure_text,
                                     const JobContext& job, LoudnormMeasure* measured = nullptr);

// How near loudnorm's report must put the copy to the target (LU) for Normalize to say nothing.
inline constexpr double kLoudnessReachedWithin = 1.0;
// Normalize's verdict from the notes of its second pass: {} when the copy reaches the target; kept
// with a note ("It is at -19.3 LUFS: it could not be brought to -16 LUFS.") when it comes closer;
// refused when it does not ("The loudness of this file could not be changed.\nIt is at ...").
Status judge_normalized_loudness(std::string_view notes, double target, const JobContext& job);
// The same verdict for a copy at `out` LUFS of a sound at `in` LUFS.
Status judge_reached_loudness(double out, double in, double target, const JobContext& job);
// Shorter sounds than this (s) are measured looped and given a plain gain: loudnorm of ffmpeg 5.1
// works in 3 s windows, and its second pass over a shorter sound misses the target it was given
// by far (a pluck of 1.3 s at -14.2 LUFS came out at -25.6 LUFS for -16; a third of the short
// sounds of Debian's games and sound themes were refused so), as it finds no 400 ms block at all
// in one under 0.4 s.
inline constexpr double kShortestMeasuredSound = 3.0;
inline constexpr const char* kLoopedForMeasuring = "aloop=loop=-1:size=2147483647,atrim=duration=3";

}  // namespace quorla

// Small helpers the audio and video tools share: sorting time lists in a total order, snapping
// cut points to keyframes, the chapters of an ffprobe report, and the channel terms of a pan filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorla {

struct Chapter {
  std::string title;
  double start = 0;  // seconds
  double end = 0;
};

// Stable, ascending in IEEE 754 total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
void sort_f64_slice(std::vector<double>& times);
void sort_ranges_by_start(std::vector<std::pair<double, double>>& ranges);

// Each time to the last keyframe at or before it (with 1 ms of slack); before the first keyframe,
// that keyframe when it is above 0; 0 without keyframes. `keyframes` ascending.
std::vector<double> snap_to_keyframes(std::vector<double> times, const std::vector<double>& keyframes);

// One element of ffprobe's "chapters": its times less `offset`; nothing without readable times.
std::optional<Chapter> parse_chapter_entry(const nlohmann::json& entry, double offset);
// Every element that gives a chapter, in order; `chapters` may be null or not an array.
std::vector<Chapter> collect_chapters(const nlohmann::json* chapters, double offset);

// Moves the items of `more` to the end of `args`.
void append_args(std::vector<std::string>& args, std::vector<std::string>&& more);

// "c<i>=c0" for i from first up to last - 1.
std::vector<std::string> pan_channel_terms(std::uint32_t first, std::uint32_t last);

}  // namespace quorla

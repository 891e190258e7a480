/*
 * Turns lines of helper output into fractions for a job's progress bar. Each handler looks for one
 * key, parses the number after it and scales it into its own part of the bar; other lines report
 * nothing. A handler keeps nothing from one line to the next, so a report depends on the current
 * line alone.
 */
#include "core/progress_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/text.h"

namespace quorla {
namespace {

// The value after `key` trimmed of white space, as a finite number; nothing for "N/A" and the like.
template <class T>
std::optional<T> value_after(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  std::string_view text = trim_space(line.substr(key.size()));
  if (text.empty()) return std::nullopt;
  // from_chars reads a minus sign but not a plus, so a leading '+' has to go first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text, so "12x" gives nothing; from_chars also accepts "inf"
  // and "nan", hence the last test.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

LineHandler out_time_progress(std::optional<double> duration, std::function<void(float)> progress, float low,
                              float high) {
  if (duration && !(std::isfinite(*duration) && *duration > 0)) duration.reset();
  return [duration, progress = std::move(progress), low, high](std::string_view line) {
    if (!duration || !progress) return;
    auto us = value_after<double>(line, "out_time_us=");
    if (!us) return;
    // With a duration of 20 s, 5000000 gives 5 / 20 = 0.25; for low 0.1 and high 0.9 that reports
    // 0.3.
    double fraction = std::clamp(*us / 1'000'000.0 / *duration, 0.0, 0.999);
    progress((high - low) * static_cast<float>(fraction) + low);
  };
}

LineHandler frame_progress(std::function<void(float)> progress, float total_frames) {
  return [progress = std::move(progress), total_frames](std::string_view line) {
    if (!progress) return;
    auto frame = value_after<float>(line, "frame=");
    if (!frame) return;
    float ratio = *frame / total_frames;
    // No frame count to compare with: the encode counts as done.
    if (!std::isfinite(ratio)) ratio = 1.0f;
    ratio = std::clamp(ratio, 0.0f, 1.0f);
    // Frame 50 of 200 is 0.25 and reports 0.2625.
    progress(ratio * 0.85f + 0.05f);
  };
}

}  // namespace quorla

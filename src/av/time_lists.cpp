/*
 * Sorts times and ranges, moves cut times onto keyframes, reads chapters from a JSON report and
 * builds ffmpeg argument pieces. The helpers share no state; the one link between them is that
 * snapping needs an ascending keyframe list, which sort_f64_slice can give.
 */
#include "av/time_lists.h"

#include <algorithm>
#include <bit>
#include <limits>

#include <fmt/format.h>

#include "av/media_info.h"
#include "formats/unicode.h"

namespace quorla {
namespace {

// Read as integers, negative doubles sort backwards, so all their bits but the sign are flipped.
// -0.0 becomes -1, just below +0.0 at 0. NaN gets a fixed place too, where a plain < would break
// the ordering std::stable_sort requires.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Accepts only numbers held as JSON strings; a bare JSON number gives nothing.
std::optional<double> text_number(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return parse_decimal(trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace

void sort_f64_slice(std::vector<double>& times) {
  std::stable_sort(times.begin(), times.end(),
                   [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

void sort_ranges_by_start(std::vector<std::pair<double, double>>& ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& a, const auto& b) { return total_order_key(a.first) < total_order_key(b.first); });
}

// With keyframes 0, 2 and 4, 1.9995 goes to 2 and 1.99 goes to 0. Two times may land on the same
// keyframe; duplicates stay in the list.
std::vector<double> snap_to_keyframes(std::vector<double> times, const std::vector<double>& keyframes) {
  for (double& t : times) {
    if (keyframes.empty()) {
      t = 0;
      continue;
    }
    // The number of keyframes k with t + 0.001 >= k; a NaN time compares false with all of them.
    auto d = std::partition_point(keyframes.begin(), keyframes.end(), [&](double k) { return t + 0.001 >= k; }) -
             keyframes.begin();
    if (d > 0) t = keyframes[d - 1];
    else t = keyframes.front() > 0 ? keyframes.front() : 0;
  }
  return times;
}

// Both times are required but the title may stay empty. Times are not clamped, so a start below
// the offset turns negative.
std::optional<Chapter> parse_chapter_entry(const nlohmann::json& entry, double offset) {
  auto start = text_number(entry, "start_time");
  auto end = text_number(entry, "end_time");
  if (!start || !end) return std::nullopt;
  Chapter c;
  if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_object())
    if (auto title = tags->find("title"); title != tags->end() && title->is_string()) c.title = title->get<std::string>();
  c.start = *start - offset;
  c.end = *end - offset;
  return c;
}

// Unreadable entries are skipped, so positions may differ from those in the report.
std::vector<Chapter> collect_chapters(const nlohmann::json* chapters, double offset) {
  std::vector<Chapter> out;
  if (!chapters || !chapters->is_array()) return out;
  for (const auto& entry : *chapters)
    if (auto c = parse_chapter_entry(entry, offset)) out.push_back(std::move(*c));
  return out;
}

// `more` must not be the same vector as `args`, which grows during the loop.
void append_args(std::vector<std::string>& args, std::vector<std::string>&& more) {
  for (auto& a : more) args.push_back(std::move(a));
  more.clear();
  more.shrink_to_fit();
}

// From 2 to 4 gives "c2=c0" and "c3=c0"; an empty range gives no terms.
std::vector<std::string> pan_channel_terms(std::uint32_t first, std::uint32_t last) {
  std::vector<std::string> terms;
  for (std::uint32_t i = first; i < last; ++i) terms.push_back(fmt::format("c{}=c0", i));
  return terms;
}

}  // namespace quorla

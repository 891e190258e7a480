// The recent cut-out list's upkeep (one record per path, the newest 64), the timing lines of the AI
// tools ("bg timing: ", "erase timing: ", "upscale timing: ") with one elapsed-time format, and the
// folder search behind the "original" query: the photos beside a cut-out whose stem matches, newest
// first. The list and its lock belong to the background remover; these run under that lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

inline constexpr std::size_t kCutoutRecordLimit = 64;

struct CutoutRecord {
  std::filesystem::path path;
  float doubt = 0;
};

// Component-wise: repeated separators and "." components after the first make no difference;
// names compare byte for byte.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);
void retain_cutout_records_except(std::vector<CutoutRecord>& records, const std::filesystem::path& path);
void drop_cutout_record_drain(std::vector<CutoutRecord>& records, std::size_t count);
// Replaces the record of the same path, appends, keeps the newest 64.
void add_cutout_record(std::vector<CutoutRecord>& records, CutoutRecord record);

// "2s", "1.25s", "340.5ms", "12µs", "800ns": the largest unit whose whole part is at least 1, up to
// nine further digits, trailing zeros dropped.
std::string format_elapsed(std::chrono::nanoseconds elapsed);
// "<prefix>: <stage> at <elapsed>" on standard error when the variable is set (even empty).
void log_timing_line(std::string_view variable, std::string_view prefix, std::string_view stage,
                     std::chrono::steady_clock::time_point start);
// BG_TIMING, "bg timing".
void log_cutout_timing(std::string_view stage, std::chrono::steady_clock::time_point start);
// "bg timing: <text>" when BG_TIMING is set: the pipeline's own lines ("inference 1.2s",
// "doubt 0.0123"), which carry no " at ".
void log_cutout_line(std::string_view text);
// "<stage> <elapsed since start>" for log_cutout_line.
std::string elapsed_since(std::string_view stage, std::chrono::steady_clock::time_point start);

// Files of `folder` that are images, are not `leave_out`, and whose stem equals `stem` ignoring
// the case of A to Z, in listing order.
std::vector<std::filesystem::path> collect_sibling_images(const std::filesystem::path& folder,
                                                          const std::filesystem::path& leave_out,
                                                          std::string_view stem);
// The sort's less-than: newest first, unreadable times last.
bool compare_newest_first(const std::optional<std::filesystem::file_time_type>& a,
                          const std::optional<std::filesystem::file_time_type>& b);
// Reads every file's time once, then sorts stably with compare_newest_first (a file touched while
// sorting cannot break the order).
void sort_newest_first(std::vector<std::filesystem::path>& paths);

}  // namespace quorla

// Cut-out record upkeep, timing lines and the source-photo search.
#include "image/pixels/cutouts.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/env.h"
#include "core/file_kinds.h"

namespace quorla {

namespace {

// "/a//b/./c" gives "/", "a", "b", "c". A leading "." is kept, so "./a" and "a" differ, and ".."
// stays as it is: nothing is looked up on disk.
std::vector<std::string> path_components(const std::filesystem::path& p) {
  std::vector<std::string> parts;
  const std::string& text = p.native();
  if (!text.empty() && text.front() == '/') parts.emplace_back("/");
  std::size_t at = 0;
  // After the last name `at` becomes size() + 1, which ends the loop. At exactly size(), after a
  // trailing slash, the name is empty and is skipped.
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    const bool first = parts.empty();
    if (!name.empty() && (name != "." || first)) parts.push_back(std::move(name));
    at = end + 1;
  }
  return parts;
}

// Only A to Z are folded, whatever the locale; bytes of accented letters in UTF-8 must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

void retain_cutout_records_except(std::vector<CutoutRecord>& records, const std::filesystem::path& path) {
  std::erase_if(records, [&](const CutoutRecord& r) { return same_path_components(r.path, path); });
}

// Erases from the front, where the oldest records are because new ones are appended. The count is
// capped at the size, so a larger one empties the list.
void drop_cutout_record_drain(std::vector<CutoutRecord>& records, std::size_t count) {
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(std::min(count, records.size())));
}

void add_cutout_record(std::vector<CutoutRecord>& records, CutoutRecord record) {
  // Removing the old record first moves a path that is cut out again to the newest place. It also
  // means such a path pushes no other record out of a full list.
  retain_cutout_records_except(records, record.path);
  records.push_back(std::move(record));
  if (records.size() > kCutoutRecordLimit) drop_cutout_record_drain(records, records.size() - kCutoutRecordLimit);
}

// 1250000000 ns gives whole 1 and fraction 250000000, which loses its trailing zeros and prints as
// "1.25s".
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative time counts as 0 and prints "0ns".
  const std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  std::uint64_t whole = 0, fraction = 0;
  int digits = 0;
  const char* unit = "ns";
  if (ns >= 1'000'000'000) {
    whole = ns / 1'000'000'000, fraction = ns % 1'000'000'000, digits = 9, unit = "s";
  } else if (ns >= 1'000'000) {
    whole = ns / 1'000'000, fraction = ns % 1'000'000, digits = 6, unit = "ms";
  } else if (ns >= 1'000) {
    whole = ns / 1'000, fraction = ns % 1'000, digits = 3, unit = "\u00b5s";
  } else {
    whole = ns;
  }
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    // The padding to the unit's digits keeps the place value: 1050 ns has fraction 50, written
    // "050", so the text is 1.05 and not 1.5.
    std::string tail = fmt::format("{:0{}}", fraction, digits);
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    text += "." + tail;
  }
  return text + unit;
}

void log_timing_line(std::string_view variable, std::string_view prefix, std::string_view stage,
                     std::chrono::steady_clock::time_point start) {
  // Asked first, so that a run without the variable does no formatting.
  if (!env_override(variable)) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // The line is made whole and handed over in one write, not piece by piece.
  const std::string line = fmt::format("{}: {} at {}\n", prefix, stage, format_elapsed(elapsed));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void log_cutout_timing(std::string_view stage, std::chrono::steady_clock::time_point start) {
  log_timing_line("BG_TIMING", "bg timing", stage, start);
}

void log_cutout_line(std::string_view text) {
  if (!env_override("BG_TIMING")) return;
  const std::string line = fmt::format("bg timing: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Measures and formats on each call, whether or not BG_TIMING is set; only log_cutout_line looks
// at the variable.
std::string elapsed_since(std::string_view stage, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return fmt::format("{} {}", stage, format_elapsed(elapsed));
}

std::vector<std::filesystem::path> collect_sibling_images(const std::filesystem::path& folder,
                                                          const std::filesystem::path& leave_out,
                                                          std::string_view stem) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives an empty list, not an error.
  if (ec) return found;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    // An error while stepping through the folder ends the search but keeps the photos found so
    // far.
    if (ec) break;
    const std::filesystem::path p = it->path();
    // Compares the paths as written, so `folder` must be spelled like the parent of `leave_out`: a
    // relative and an absolute path to the same file do not match.
    if (same_path_components(p, leave_out)) continue;
    // Kept apart from `ec`, so that one entry whose type cannot be read is skipped without ending
    // the loop.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    if (kind_of_path(p) != FileKind::image) continue;
    if (!ascii_iequals(p.stem().string(), stem)) continue;
    found.push_back(p);
  }
  return found;
}

bool compare_newest_first(const std::optional<std::filesystem::file_time_type>& a,
                          const std::optional<std::filesystem::file_time_type>& b) {
  // Two unreadable times compare false both ways and so count as equal, which the sort needs for a
  // consistent order.
  if (!a) return false;
  if (!b) return true;
  return *b < *a;
}

void sort_newest_first(std::vector<std::filesystem::path>& paths) {
  std::vector<std::pair<std::optional<std::filesystem::file_time_type>, std::filesystem::path>> timed;
  timed.reserve(paths.size());
  for (auto& p : paths) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(p, ec);
    // The path is moved into its pair together with its time; `paths` holds only moved-from
    // entries until it is refilled below.
    timed.emplace_back(ec ? std::nullopt : std::optional(t), std::move(p));
  }
  // Stable, so files with equal times, or with none, keep the order they came in.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& x, const auto& y) { return compare_newest_first(x.first, y.first); });
  paths.clear();
  for (auto& [t, p] : timed) paths.push_back(std::move(p));
}

}  // namespace quorla

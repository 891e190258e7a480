// Entry names, DOS times and the places of unpacked entries.
#include "formats/unicode.h"
#include "data/archive_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/budgets.h"
#include "core/output.h"
#include "formats/table.h"
#include "data/text.h"

namespace quorla {
namespace {

// Turns stored archive names into relative path components, hands out free names within one
// output, creates files below a root folder, and converts between DOS and Unix times. A stored
// name is split and cleaned first; the claim functions then take the components and record what
// they gave in an EntryNameSet, so the result depends on the order of entries. File creation does
// not look at that set: it asks the file system itself, going down one directory descriptor at a
// time. The two time directions share no state, and both work in local time.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The number after COM or LPT must be a single digit: "com1.txt" gives "COM1" and matches, "COM10"
// is five characters long and does not. "nul.tar.gz" is cut at its first dot to "NUL" and matches
// too.
bool is_reserved_device_name(std::string_view segment) {
  // The part before the first dot, trailing white space removed, ASCII letters compared upper-cased.
  std::string part = upper_ascii(segment.substr(0, segment.find('.')));
  // b is a view into part, so part has to stay a named local until the comparisons are done.
  std::string_view b = trim_white_space_end(part);
  if (b == "CON" || b == "PRN" || b == "AUX" || b == "NUL" || b == "CONIN$" || b == "CONOUT$") return true;
  return b.size() == 4 && (b.starts_with("COM") || b.starts_with("LPT")) && b[3] >= '0' && b[3] <= '9';
}

// A name split before its last dot, when that dot is not its first character ("a.txt" -> "a", ".txt").
std::pair<std::string, std::string> split_name(const std::string& name) {
  auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" stays whole, so a number goes after it.
  // Only the last dot splits, so "a.tar.gz" gives "a.tar" and ".gz".
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string joined(const std::vector<std::string>& components) {
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += '/';
    out += components[i];
  }
  return out;
}


}  // namespace

PathComponents entry_path_components(std::string_view name) {
  PathComponents r;
  // A NUL would end the name early once it is passed on as a C string. Both slash kinds count as
  // absolute whatever the system, and "C:x" is refused even without a slash after the colon.
  if (name.find('\0') != std::string_view::npos || name.starts_with('/') || name.starts_with('\\') ||
      (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')) {
    r.verdict = PathComponents::Verdict::rejected;
    return r;
  }
  bool parent_step = false;
  std::size_t at = 0;
  // The bound is inclusive so that the position after a trailing slash is still valid; the last
  // segment moves at to size + 1, which ends the loop. For "a/b" at goes 0, 2, 4. An empty name
  // makes one pass with an empty segment.
  while (at <= name.size()) {
    std::size_t sep = name.find_first_of("/\\", at);
    std::string_view seg = name.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    at = sep == std::string_view::npos ? name.size() + 1 : sep + 1;
    if (seg.empty() || seg == ".") continue;
    std::string_view trimmed = seg;
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
    if (trimmed.empty()) {
      // Only dots and spaces: ".." (and what a system would read as it) steps out; the rest means "here".
      if (seg.find("..") != std::string_view::npos) parent_step = true;
      continue;
    }
    std::string clean = clean_path_part(trimmed);
    // Tested on the cleaned segment, since that is the text that is kept: "nul.txt" becomes
    // "_nul.txt".
    if (is_reserved_device_name(clean)) clean.insert(0, "_");
    r.components.push_back(std::move(clean));
  }
  // Parent steps are not resolved: "a/../b" is rejected although it would end up inside the
  // folder. With no component at all, as in "../..", the verdict is empty instead.
  if (parent_step && !r.components.empty()) {
    // A path that climbs out of its folder is refused whole; ".." alone is just a name without use.
    r.verdict = PathComponents::Verdict::rejected;
    r.components.clear();
    return r;
  }
  if (r.components.empty()) {
    r.verdict = PathComponents::Verdict::empty;
    return r;
  }
  std::size_t path_bytes = 0;
  for (auto& c : r.components) {
    auto [stem, ext] = split_name(c);
    // Number 1 asks for the name without a number, so a difference from c means that it had to be
    // cut. The extension is passed apart from the stem so that it survives the cut.
    std::string fitted = numbered_file_name(stem, "", 1, ext);
    if (fitted != c) {
      c = std::move(fitted);
      r.fix = NameFix::shortened;
    }
    // Counts one separator per component, one more than the joined path has, hence the minus 1
    // below: "ab/cde" adds up to 3 + 4 = 7 for 6 bytes.
    path_bytes += c.size() + 1;
  }
  // Folders deeper than the path allows are folded into the deepest one that fits.
  while (path_bytes - 1 > kEntryPathBytes && r.components.size() > 1) {
    // Drops the folder just above the last component, so "a/b/c/f" becomes "a/b/f". The size is
    // subtracted before the erase, while the component still exists. Different stored paths can
    // become equal here; the claim functions number them apart.
    path_bytes -= r.components[r.components.size() - 2].size() + 1;
    r.components.erase(r.components.end() - 2);
    r.fix = NameFix::shortened;
  }
  r.verdict = PathComponents::Verdict::ok;
  return r;
}

PathComponents entry_components(std::string_view name, bool folder) {
  PathComponents c = entry_path_components(name);
  if (c.verdict == PathComponents::Verdict::empty && !folder) {
    c.verdict = PathComponents::Verdict::ok;
    c.components = {"unnamed"};
    c.fix = NameFix::made_up;
  }
  return c;
}

// Tries the local time as standard and as summer time, and keeps a result only if it converts back
// to the same fields, because mktime silently shifts times that do not exist. In the hour repeated
// when clocks go back both can hold and the earlier wins; in the hour skipped in spring neither
// does and there is no result.
std::optional<std::int64_t> dos_time_to_unix(int year, int month, int day, int hour, int minute, int second) {
  if (!is_calendar_date(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return std::nullopt;
  std::optional<std::int64_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = dst;
    std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (!::localtime_r(&t, &back)) continue;
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != second)
      continue;
    if (!best || t < *best) best = static_cast<std::int64_t>(t);
  }
  return best;
}

// Date 0x582F holds 44, 1 and 15, which is 15 January 2024; time 0x6DAF holds 13, 45 and 15, which
// is 13:45:30, as seconds are stored in steps of two. The seconds field can reach 62, and values
// above 59 give no result.
std::optional<std::int64_t> dos_date_time_to_unix(std::uint16_t date, std::uint16_t time) {
  return dos_time_to_unix((date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                          (time & 31) * 2);
}

// The archive's own name wins when it still has an extension without its last suffix:
// "notes.txt.gz" gives "notes.txt". For "notes.gz" the stored name is used if it is acceptable,
// and only its last component, so stored folders are dropped.
std::string gzip_member_name(const std::filesystem::path& archive, const std::optional<std::string>& stored_name) {
  std::string stem = archive.filename().empty() ? std::string("file") : lossy_utf8(archive.stem().native());
  if (archive.filename().empty() || archive.filename() == "." || archive.filename() == "..") stem = "file";
  auto [base, ext] = split_extension(stem);
  if (stored_name && !ext) {
    auto c = entry_path_components(lossy_utf8(*stored_name));
    if (c.verdict == PathComponents::Verdict::ok) return c.components.back();
  }
  auto c = entry_path_components(stem);
  if (c.verdict == PathComponents::Verdict::ok) return c.components.back();
  return "file";
}

std::string entry_name_key(const std::vector<std::string>& components) { return unicode_lower(joined(components)); }

// With ignore_case, "Readme" and "README" share a key and the second one is numbered; without it
// they are two names.
std::string EntryNameSet::key(const std::vector<std::string>& components) const {
  return ignore_case ? entry_name_key(components) : joined(components);
}

namespace {

// The components given to the folder made of the first `count` components (and to each folder
// above it), placing those not seen yet: a name a file took, or another folder was given, moves
// the folder to the next free number. `placed` tells whether the last of them is new.
std::vector<std::string> place_folder(EntryNameSet& set, const std::vector<std::string>& components, std::size_t count,
                                      bool* placed = nullptr) {
  std::vector<std::string> given;
  std::vector<std::string> original;
  for (std::size_t i = 0; i < count; ++i) {
    // original follows the path as stored and given the path as placed. They part as soon as one
    // folder on the way is renamed.
    original.push_back(components[i]);
    const std::string original_key = set.key(original);
    if (auto it = set.placed_folders.find(original_key); it != set.placed_folders.end()) {
      // Takes over the whole placed path, so deeper components are added below the renamed folder.
      // If a file took "a" and folder "a" became "a (2)", a later "a/x" goes to "a (2)/x".
      given = it->second;
      continue;
    }
    given.push_back(components[i]);
    std::string key = set.key(given);
    for (std::uint64_t n = 2; set.files.count(key) || set.folders.count(key); ++n) {
      // The folder name is passed without an extension, so the number goes at its end even when it
      // contains a dot.
      given.back() = numbered_file_name(components[i], "", n, "");
      key = set.key(given);
    }
    // The two records use different keys: folders holds the name given, for collisions, and
    // placed_folders holds the stored name, for finding the folder again.
    set.folders.insert(key);
    set.placed_folders.emplace(original_key, given);
    if (placed && i + 1 == count) *placed = true;
  }
  return given;
}

}  // namespace

std::optional<std::vector<std::string>> claim_folder_name(EntryNameSet& set, std::vector<std::string> components) {
  bool placed = false;
  auto given = place_folder(set, components, components.size(), &placed);
  if (!placed) return std::nullopt;
  return given;
}

// Needs at least one component, since the size minus one would wrap around on an empty list.
// Unlike a folder, a file that comes twice is not recognised: a second "a.txt" is given the next
// number.
std::vector<std::string> claim_file_name(EntryNameSet& set, std::vector<std::string> components) {
  std::vector<std::string> given = place_folder(set, components, components.size() - 1);
  auto [stem, ext] = split_name(components.back());
  given.push_back(components.back());
  std::string key = set.key(given);
  for (std::uint64_t n = 2; set.files.count(key) || set.folders.count(key); ++n) {
    given.back() = numbered_file_name(stem, "", n, ext);
    key = set.key(given);
  }
  set.files.insert(key);
  return given;
}

std::optional<std::filesystem::path> join_under_root(const std::filesystem::path& root,
                                                     const std::vector<std::string>& components) {
  std::filesystem::path p = root;
  // An absolute component would replace the path instead of extending it, which is why the result
  // is compared with the root afterwards.
  for (const auto& c : components) p /= c;
  auto r = root.begin(), pi = p.begin();
  for (; r != root.end(); ++r, ++pi) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (pi == p.end() || *pi != *r) return std::nullopt;
  }
  if (pi == p.end()) return std::nullopt;
  for (auto it = pi; it != p.end(); ++it)
    if (*it == ".." || *it == "." || it->empty()) return std::nullopt;
  return p;
}

std::optional<std::pair<UniqueFd, std::filesystem::path>> create_unique_file(
    const std::filesystem::path& root, const std::vector<std::string>& components) {
  auto path = join_under_root(root, components);
  // An empty component list ends here as well, so components.back() below has an element.
  if (!path) return std::nullopt;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  // The folders this file needed that were not there, removed again when it cannot be made.
  struct Made {
    std::vector<std::pair<UniqueFd, std::string>> folders;  // the folder each was made in, its name
    bool keep = false;
    ~Made() {
      if (keep) return;
      // Deepest folder first, because only an empty folder can be removed. One that has got other
      // content in the meantime stays, as the removal fails.
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::unlinkat(it->first.get(), it->second.c_str(), AT_REMOVEDIR);
    }
  } made;
  std::filesystem::path folder = root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    folder /= components[i];
    bool created = ::mkdirat(dir.get(), components[i].c_str(), 0777) == 0;
    // An existing name is normal, for example a folder made for an earlier entry. Whether it
    // really is a folder is settled by the open below.
    if (!created && errno != EEXIST) return std::nullopt;
    // dir moves on to the child below, so the parent's descriptor is duplicated for the clean-up.
    if (created) made.folders.emplace_back(UniqueFd(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0)), components[i]);
    // O_NOFOLLOW makes the open fail on a link and O_DIRECTORY on a plain file. Working from the
    // parent's descriptor keeps the folders already passed from being looked up again.
    UniqueFd next(::openat(dir.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    dir = std::move(next);
  }
  auto [stem, ext] = split_name(components.back());
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = numbered_file_name(stem, "", static_cast<std::uint64_t>(n), ext);
    struct stat st {};
    // Skips names that are taken, dangling links included. The decision is made by O_EXCL below: a
    // name that appears in between gives EEXIST and the next number is tried.
    if (::fstatat(dir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    int fd = ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      made.keep = true;
      return std::make_pair(UniqueFd(fd), folder / candidate);
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Without a usable time the current time in UTC is packed, or 1 January 1980 when the clock is
// outside the range of the format. Years have seven bits, 1980 to 2107, and odd seconds are
// rounded down.
std::uint32_t zip_time_from_unix(std::optional<std::int64_t> seconds) {
  auto pack = [](int year, int month, int day, int hour, int minute, int second) -> std::uint32_t {
    std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    std::uint32_t time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return date << 16 | time;
  };
  auto fallback = [&]() -> std::uint32_t {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (::gmtime_r(&now, &tm) && tm.tm_year + 1900 >= 1980 && tm.tm_year + 1900 <= 2107)
      return pack(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return pack(1980, 1, 1, 0, 0, 0);
  };
  if (!seconds) return fallback();
  std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return fallback();
  std::int64_t year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  // Only the year is moved, so 3 June 1975 becomes 3 June 1980. The date is checked again
  // afterwards because 29 February 2108 would land in 2107, which has no such day.
  year = std::clamp<std::int64_t>(year, 1980, 2107);
  int month = tm.tm_mon + 1, day = tm.tm_mday;
  if (!is_calendar_date(year, month, day) || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return fallback();
  return pack(static_cast<int>(year), month, day, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace quorla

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
#include "formats/table.h"
#include "data/text.h"

namespace quorla {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_reserved_device_name(std::string_view segment) {
  // The part before the first dot, trailing white space removed, ASCII letters compared upper-cased.
  std::string part = upper_ascii(segment.substr(0, segment.find('.')));
  std::string_view b = trim_white_space_end(part);
  if (b == "CON" || b == "PRN" || b == "AUX" || b == "NUL" || b == "CONIN$" || b == "CONOUT$") return true;
  return b.size() == 4 && (b.starts_with("COM") || b.starts_with("LPT")) && b[3] >= '0' && b[3] <= '9';
}

// A directory under `dirfd` opened without following a link; created when missing.
int open_or_make_dir(int dirfd, const std::string& name) {
  if (::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

PathComponents entry_path_components(std::string_view name) {
  PathComponents r;
  if (name.find('\0') != std::string_view::npos || name.starts_with('/') || name.starts_with('\\') ||
      (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':')) {
    r.verdict = PathComponents::Verdict::rejected;
    return r;
  }
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t sep = name.find_first_of("/\\", at);
    std::string_view seg = name.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at);
    at = sep == std::string_view::npos ? name.size() + 1 : sep + 1;
    if (seg.empty() || seg == ".") continue;
    while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.remove_suffix(1);
    if (seg.empty()) {
      r.verdict = PathComponents::Verdict::rejected;
      r.components.clear();
      return r;
    }
    std::string clean = clean_path_part(seg);
    if (is_reserved_device_name(clean)) clean.insert(0, "_");
    r.components.push_back(std::move(clean));
  }
  r.verdict = r.components.empty() ? PathComponents::Verdict::empty : PathComponents::Verdict::ok;
  return r;
}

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

std::optional<std::int64_t> dos_date_time_to_unix(std::uint16_t date, std::uint16_t time) {
  return dos_time_to_unix((date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                          (time & 31) * 2);
}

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

std::string entry_name_key(const std::vector<std::string>& components) {
  std::string joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) joined += '/';
    joined += components[i];
  }
  return unicode_lower(joined);
}

std::optional<std::vector<std::string>> claim_folder_name(EntryNameSet& set, std::vector<std::string> components) {
  std::string key = entry_name_key(components);
  if (set.folders.count(key)) return std::nullopt;
  if (!set.files.count(key)) {
    set.folders.insert(key);
    return components;
  }
  const std::string last = components.back();
  for (std::uint64_t n = 2;; ++n) {
    components.back() = fmt::format("{} ({})", last, n);
    key = entry_name_key(components);
    if (!set.files.count(key) && !set.folders.count(key)) break;
  }
  set.folders.insert(key);
  return components;
}

std::vector<std::string> claim_file_name(EntryNameSet& set, std::vector<std::string> components) {
  const std::string last = components.back();
  std::string stem = last, ext;
  if (auto dot = last.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = last.substr(0, dot);
    ext = last.substr(dot);
  }
  std::string key = entry_name_key(components);
  for (std::uint64_t n = 2; set.files.count(key) || set.folders.count(key); ++n) {
    components.back() = fmt::format("{} ({}){}", stem, n, ext);
    key = entry_name_key(components);
  }
  set.files.insert(key);
  return components;
}

std::optional<std::filesystem::path> join_under_root(const std::filesystem::path& root,
                                                     const std::vector<std::string>& components) {
  std::filesystem::path p = root;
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
  if (!path) return std::nullopt;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  std::filesystem::path folder = root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd next(open_or_make_dir(dir.get(), components[i]));
    if (!next) return std::nullopt;
    dir = std::move(next);
    folder /= components[i];
  }
  const std::string& name = components.back();
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{} ({}){}", stem, n, ext);
    struct stat st {};
    if (::fstatat(dir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    int fd = ::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(UniqueFd(fd), folder / candidate);
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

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
  year = std::clamp<std::int64_t>(year, 1980, 2107);
  int month = tm.tm_mon + 1, day = tm.tm_mday;
  if (!is_calendar_date(year, month, day) || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60) return fallback();
  return pack(static_cast<int>(year), month, day, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace quorla

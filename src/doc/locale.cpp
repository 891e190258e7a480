// The locale stand-ins: glibc's LC_PAPER data through nl_langinfo_l, and the locale variables.
#include "doc/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace quorla {

namespace {

// The first of the variables that is set and not empty.
std::string_view first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

bool is_plain_c(std::string_view name) { return name == "C" || name == "POSIX" || name.starts_with("C."); }

}  // namespace

std::string get_user_locale_name() {
  std::string_view raw = first_set({"LC_ALL", "LC_MESSAGES", "LANG"});
  if (raw.empty() || is_plain_c(raw)) return "en-US";
  raw = raw.substr(0, raw.find_first_of(".@"));
  std::string name(raw);
  for (char& c : name)
    if (c == '_') c = '-';
  if (name.empty()) return "en-US";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return "en-US";
  }
  return name;
}

bool prefers_letter_paper() {
  // The paper of the locale the program runs in; with none of the variables set that is the C
  // locale, whose paper (like that of C.UTF-8 and POSIX) is A4. Only a locale that does not load
  // leaves the answer to the name.
  std::string_view paper = first_set({"LC_ALL", "LC_PAPER", "LANG"});
  if (paper.empty()) paper = "C";
  if (locale_t loc = newlocale(LC_PAPER_MASK, std::string(paper).c_str(), static_cast<locale_t>(0))) {
    // glibc hands the paper height in millimetres back as the pointer's value.
    const auto height = static_cast<int>(reinterpret_cast<std::intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
    freelocale(loc);
    if (height > 0) return height == 279 || height == 356;
  }
  const std::string name = get_user_locale_name();
  return name.size() > 2 && (name.ends_with("-US") || name.ends_with("-CA"));
}

std::string format_utc_timestamp(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  const std::int64_t days = unix_seconds / 86400, rest = unix_seconds % 86400;
  // Days since 1970-01-01 to a proleptic Gregorian date (the civil-from-days algorithm).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, rest / 60 % 60, rest % 60);
}

std::string format_utc_timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return format_utc_timestamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace quorla

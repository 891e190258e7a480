/*
 * Parses version texts strictly into three numbers and a pre-release string, and orders them.
 * parse_semver cuts the text from the back: build part, pre-release, then the numbers.
 * compare_semver relies on the checks made there, since its comparison of numeric fields needs
 * them free of leading zeros.
 */
#include "update/semver.h"

#include <charconv>
#include <vector>

namespace quorla {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Gives at least one part, and empty ones for an empty text or neighbouring dots ("a..b"); callers
// refuse those.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s = s.substr(dot + 1);
  }
}

bool valid_identifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  // A number may not have a leading zero: "0" and "0a" pass, "01" does not.
  return !(all_digits(id) && id.size() > 1 && id[0] == '0');
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10" and no length
    // can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail("Something went wrong.\nnot a version: " + std::string(text)); };
  std::string_view rest = text;
  // Cut off first, because build text may itself contain a dash, as in "1.2.3+a-b".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(plus + 1)))
      if (id.empty()) return bad();
    rest = rest.substr(0, plus);
  }
  SemVer v;
  // The first dash splits, so "1.2.3-rc-1" has the pre-release "rc-1". "1.2.3-" is refused, which
  // leaves an empty pre to mean a release.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    for (auto id : split_dots(v.pre))
      if (!valid_identifier(id)) return bad();
    rest = rest.substr(0, dash);
  }
  auto numbers = split_dots(rest);
  if (numbers.size() != 3) return bad();
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::string_view digits = numbers[i];
    if (!all_digits(digits) || (digits.size() > 1 && digits[0] == '0')) return bad();
    // from_chars reports a number too large for int, and such a version is refused.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc() || end != digits.data() + digits.size()) return bad();
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  auto pa = split_dots(a.pre), pb = split_dots(b.pre);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (int c = compare_identifier(pa[i], pb[i])) return c;
  // Equal so far, so the shorter list is lower: "alpha" ranks below "alpha.1".
  return pa.size() == pb.size() ? 0 : pa.size() < pb.size() ? -1 : 1;
}

std::string semver_text(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  return s;
}

}  // namespace quorla

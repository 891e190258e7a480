// The plain parts of a scheme request, apart from WebKit: header lookup, percent-escapes and
// byte ranges.
#include <charconv>
#include <strings.h>

#include "base/text.h"
#include "desktop/scheme.h"

namespace quorla {

std::optional<std::string> SchemeRequest::header(std::string_view name) const {
  // Equal sizes are checked first, so a prefix never matches and the comparison stays inside both
  // buffers.
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

// One pass from left to right: decoded bytes are not examined again, so "%2541" becomes "%41", not
// "A".
std::string percent_decode(std::string_view text) {
  const auto hex = hex_digit_value;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Malformed or multiple ranges give Whole; a well-formed range that covers no byte gives
// Unsatisfiable. A Partial answer keeps first <= last < size.
RangeAnswer resolve_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeAnswer whole;
  if (!header) return whole;
  std::string_view ranges = *header;
  while (!ranges.empty() && ranges.front() == ' ') ranges.remove_prefix(1);
  while (!ranges.empty() && ranges.back() == ' ') ranges.remove_suffix(1);
  if (ranges.substr(0, 6) != "bytes=") return whole;
  ranges.remove_prefix(6);
  if (ranges.find(',') != std::string_view::npos) return whole;  // several ranges: serve it whole
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return whole;
  // from_chars stops at the first non-digit, so the end check rejects "5x"; a number too big for
  // 64 bits fails through ec.
  auto number = [](std::string_view digits, std::uint64_t& out) {
    if (digits.empty()) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
  };
  std::string_view a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  RangeAnswer answer;
  if (a.empty()) {  // the last n bytes
    if (!number(b, last)) return whole;
    if (last == 0 || size == 0) return {RangeAnswer::Unsatisfiable};
    // Of 1000 bytes, "bytes=-200" gives 800 to 999. The min keeps "bytes=-5000" from wrapping
    // below zero: it gives 0 to 999.
    answer = {RangeAnswer::Partial, size - std::min(last, size), size - 1};
    return answer;
  }
  if (!number(a, first)) return whole;
  if (b.empty()) {
    // An empty body must not compute 0 - 1; the first >= size test then refuses it.
    last = size ? size - 1 : 0;
  } else {
    if (!number(b, last) || last < first) return whole;
  }
  if (first >= size) return {RangeAnswer::Unsatisfiable};
  // An end past the body is clamped: "bytes=900-5000" of 1000 gives 900 to 999.
  return {RangeAnswer::Partial, first, std::min(last, size - 1)};
}

}  // namespace quorla

// Reading attribute numbers and writing SVG numbers.
#include "slides/number.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "formats/unicode.h"
#include "slides/text_util.h"

namespace quorla {

inline namespace slides_numbers {

std::string_view trim_unicode_space(std::string_view text) { return trim_white_space(text); }

// The grammar is checked by hand first, and std::from_chars only converts text already known to be
// well formed. The sign is taken off beforehand because from_chars accepts no leading plus, and is
// put back at the end, so "-0" gives negative zero.
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (equal_ignoring_ascii_case(body, "inf") || equal_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equal_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits, an optional fraction and an optional exponent; at least one digit before the exponent.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Rejects "." and ".e5", while "5." and ".5" each count one digit and pass.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // Without this, "1e" or "2e+" would get past the scan, as i has already moved beyond the
    // exponent mark.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // On out of range from_chars leaves value at 0, so its result can't be used here. The copy
  // supplies the terminating null that strtod needs and a string_view doesn't promise.
  if (ec == std::errc::result_out_of_range || end != body.data() + body.size()) {
    // Past the range: strtod saturates to the infinities or underflows towards zero as it should.
    std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace slides_numbers

std::optional<double> parse_trimmed_decimal(std::string_view text) { return parse_decimal(trim_unicode_space(text)); }

std::string format_shortest_float(float v) {
  if (std::isnan(v)) return "NaN";
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

void append_svg_number(std::string& out, float v) {
  // The 32-bit product decides ties: 1.005f is slightly below 1.005, yet its product rounds to
  // 100.5f, which gives 101 and then "1.01".
  float product = v * 100.0f;  // rounded to 32 bits before rounding to a whole number
  float r = std::round(product) / 100.0f;
  if (std::isnan(r)) {
    out += "NaN";
    return;
  }
  // Infinities also enter this branch and saturate below. Going through an integer drops the sign
  // of negative zero: -0.001 rounds to -0 and is written "0".
  if (r == std::trunc(r)) {
    std::int64_t whole;
    // The bound is 2^63, one above the largest int64, so equality must saturate too; casting that
    // value would be undefined.
    if (r >= 9.2233720368547758e18f) whole = std::numeric_limits<std::int64_t>::max();
    else if (r <= -9.2233720368547758e18f) whole = std::numeric_limits<std::int64_t>::min();
    else whole = static_cast<std::int64_t>(r);
    std::array<char, 24> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), whole);
    out.append(buf.data(), end);
    return;
  }
  // A float with a fraction is below 2^23 in magnitude, so the fixed text easily fits.
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), r, std::chars_format::fixed);
  out.append(buf.data(), end);
}

std::string format_svg_number(float v) {
  std::string out;
  append_svg_number(out, v);
  return out;
}

}  // namespace quorla

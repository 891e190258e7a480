// Chart number formats.
#include "slides/chart_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "slides/text_util.h"

namespace quorla {
namespace {

// Turns a number and a spreadsheet format code into text. format_number_with_code cuts the code to
// its first section and hands it to one of three writers: format_general, format_date or
// format_pattern. The date writer gets its calendar fields from chart_date_from_day_number, while
// the other two share fixed_digits for correctly rounded decimals. No state is kept between calls,
// so the result depends on the two arguments alone.
constexpr std::int64_t kDayLimit = std::int64_t{1} << 40;
// Caps the decimals a pattern can ask for, which bounds the buffer in fixed_digits and keeps the
// count within an int.
constexpr int kMaxDecimals = 65535;

// Later sections are dropped, so a negative number is written with the first section too and gets
// its minus sign from format_pattern.
std::string_view first_section(std::string_view code) {
  auto cut = code.find(';');
  return cut == std::string_view::npos ? code : code.substr(0, cut);
}

// Fixed notation with `decimals` digits after the point, correctly rounded (ties to even).
std::string fixed_digits(double value, int decimals) {
  // NaN and infinity have no digits to round, so they get fixed spellings before the conversion.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Up to 309 integer digits, the point and the decimals.
  std::string buf(static_cast<std::size_t>(decimals) + 340, '\0');
  // Rounding works on the exact binary value: 2.5 with no decimals gives "2" and 0.125 with two
  // gives "0.12".
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  buf.resize(static_cast<std::size_t>(end - buf.data()));
  return buf;
}

std::string format_general(double value) {
  const double magnitude = std::fabs(value);
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // NaN fails both comparisons and reaches fixed_digits, which spells it. Zero is excluded by
  // name, as its magnitude is below the lower limit.
  if (magnitude >= 1e11 || (value != 0 && magnitude < 1e-9)) {
    std::array<char, 64> buf;
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    auto e = text.find('e');
    std::string out(text.substr(0, e));
    // The exponent is rewritten in spreadsheet style: "1e+11" becomes "1E11" and "1.5e-10" becomes
    // "1.5E-10".
    out += 'E';
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '-') {
      out += '-';
      exponent.remove_prefix(1);
    } else if (!exponent.empty() && exponent[0] == '+') {
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
    out += exponent;
    return out;
  }
  // Ten decimals hide binary noise: 0.1 + 0.2 gives "0.3000000000", which the trimming below cuts
  // to "0.3". A whole number such as 2 loses its point as well.
  std::string out = fixed_digits(value, 10);
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  // Negative zero keeps its sign through to_chars, so it is removed here.
  if (out == "-0") out = "0";
  return out;
}

// Pads on the left to two characters. Its callers pass a day, a month or a year within 0 to 99, so
// no sign gets in the way.
std::string two_digits(std::int64_t v) {
  std::string out = std::to_string(v);
  return out.size() < 2 ? "0" + out : out;
}

// Indexed by month minus one. The three-letter form is cut from the full name, so each entry must
// hold at least three single-byte letters.
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

std::string format_date(double value, std::string_view section) {
  std::int64_t day_number = 0;
  // NaN leaves the day number at 0, which is written as 30 December 1899.
  if (!std::isnan(value)) {
    const double floored = std::floor(value);
    // Casting a double beyond the int64 range is undefined, so values from 2^63 up and from -2^63
    // down are pinned before the cast.
    if (floored >= 9.2233720368547758e18) day_number = std::numeric_limits<std::int64_t>::max();
    else if (floored <= -9.2233720368547758e18) day_number = std::numeric_limits<std::int64_t>::min();
    else day_number = static_cast<std::int64_t>(floored);
  }
  const ChartDate date = chart_date_from_day_number(day_number);
  const std::string lowered = ascii_lower(section);
  std::string out;
  for (std::size_t i = 0; i < lowered.size();) {
    const char c = lowered[i];
    if (c == '"' || c == '$' || c == '\\' || c == '[' || c == ']') {
      ++i;
      continue;
    }
    if (c == 'd' || c == 'm' || c == 'y') {
      // The length of a run of equal letters picks the form, and the whole run is consumed at
      // once. For day 0, "yyyy-mm-dd" gives "1899-12-30": a run of four, a copied hyphen, then two
      // runs of two.
      std::size_t run = 0;
      while (i + run < lowered.size() && lowered[i + run] == c) ++run;
      i += run;
      if (c == 'd') {
        out += run == 1 ? std::to_string(date.day) : two_digits(date.day);
      } else if (c == 'm') {
        if (run == 1) out += std::to_string(date.month);
        else if (run == 2) out += two_digits(date.month);
        else if (run == 3) out += kMonths[date.month - 1].substr(0, 3);
        else out += kMonths[date.month - 1];
      } else {
        // The remainder is taken twice so that a negative year still lands in 0 to 99: year -5
        // gives -5, then 95.
        out += run <= 2 ? two_digits(((date.year % 100) + 100) % 100) : std::to_string(date.year);
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string format_pattern(double value, std::string_view section) {
  std::string prefix, suffix, pattern;
  bool quoted = false, placeholder_met = false;
  // Literal text goes before the number until the first placeholder is met and after it from then
  // on.
  auto literal = [&](std::string_view text) { (placeholder_met ? suffix : prefix) += text; };
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '*' || c == '_') {
      ++i;  // the fill or padding character goes too
    } else if (c == '\\') {
      if (i + 1 < section.size()) literal(section.substr(++i, 1));
    } else if (c == '[') {
      auto close = section.find(']', i + 1);
      // Without a closing bracket, the rest of the section counts as bracket content and the loop
      // ends.
      std::string_view inside = section.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      if (!inside.empty() && inside[0] == '$') {
        std::string_view currency = inside.substr(1);
        // Currency text runs from after the dollar sign to the first hyphen, so "[$kr-414]" yields
        // "kr". Other bracketed content is dropped.
        currency = currency.substr(0, currency.find('-'));
        literal(currency);
      }
      i = close == std::string_view::npos ? section.size() : close;
    } else if (quoted) {
      literal(section.substr(i, 1));
    } else if (c == '#' || c == '0' || c == '?') {
      pattern += c;
      placeholder_met = true;
    } else if (c == '%') {
      suffix += c;
    } else if (c == '.' || c == ',' || c == '+' || c == 'E' || c == 'e') {
      pattern += c;
    } else {
      literal(section.substr(i, 1));
    }
  }

  // A percent sign scales the value: 0.25 with "0%" is written as "25%".
  double v = section.find('%') != std::string_view::npos ? value * 100 : value;
  const auto point = pattern.find('.');
  std::string_view integer_pattern = std::string_view(pattern).substr(0, point);
  std::string_view decimal_pattern;
  if (point != std::string::npos) {
    decimal_pattern = std::string_view(pattern).substr(point + 1);
    decimal_pattern = decimal_pattern.substr(0, decimal_pattern.find('.'));
  }
  std::size_t max_decimals = 0, min_decimals = 0;
  for (char c : decimal_pattern) {
    if (c == '#' || c == '0' || c == '?') ++max_decimals;
    if (c == '0') ++min_decimals;
  }
  // The upper count is capped first and the lower one is then held to it, so the trimming below
  // cannot ask for more digits than were written.
  max_decimals = std::min<std::size_t>(max_decimals, kMaxDecimals);
  min_decimals = std::min(min_decimals, max_decimals);
  // Each comma at the end of the integer pattern divides by a thousand. They must be removed
  // before the grouping test, which would otherwise take them for separators: "0," writes 12345678
  // as "12346", not "12,346".
  while (!integer_pattern.empty() && integer_pattern.back() == ',') {
    v /= 1000;
    integer_pattern.remove_suffix(1);
  }
  const bool grouping = integer_pattern.find(',') != std::string_view::npos;

  std::string digits = fixed_digits(std::fabs(v), static_cast<int>(max_decimals));
  auto dot = digits.find('.');
  // Optional decimals lose their trailing zeros, down to the required count: "0.0##" turns "1.500"
  // into "1.5". With none required, "2.00" also loses its point, so the position of the point is
  // looked up again.
  if (min_decimals < max_decimals && dot != std::string::npos) {
    while (digits.size() - dot - 1 > min_decimals && digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
    dot = digits.find('.');
  }
  if (grouping) {
    const std::size_t integer_end = dot == std::string::npos ? digits.size() : dot;
    // Keeps the spellings of NaN and infinity from being grouped like digits.
    const bool numeric = integer_end > 0 && digits[0] >= '0' && digits[0] <= '9';
    if (numeric && integer_end > 3) {
      std::string grouped;
      for (std::size_t k = 0; k < integer_end; ++k) {
        // A comma goes before a digit when the number of digits still to come, itself included, is
        // a multiple of three: 1234567 gets one at k = 1 and k = 4.
        if (k > 0 && (integer_end - k) % 3 == 0) grouped += ',';
        grouped += digits[k];
      }
      digits = grouped + digits.substr(integer_end);
    }
  }
  std::string text = prefix + digits + suffix;
  // The sign is added last so that it precedes the prefix, as in "-$5". A value rounded to zero
  // gets none: -0.001 with "0.00" gives "0.00".
  if (v < 0 && text.find_first_of("123456789") != std::string::npos) text.insert(0, "-");
  return text;
}

}  // namespace

ChartDate chart_date_from_day_number(std::int64_t day_number) {
  // The clamp keeps the sums below far inside the int64 range.
  const std::int64_t clamped = std::clamp(day_number, -kDayLimit, kDayLimit);
  const std::int64_t z = clamped + 693899;  // days since 1 March of year 0
  // An era is 400 years, or 146097 days. Negative numbers are shifted first because integer
  // division rounds toward zero: z = -1 must fall in era -1, as its day 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365, giving a year of 0 to 399 within the era. Day
  // number 0 has z = 693899, era 4, day 109511 and so year 299.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, so the leap day falls at the end of the year and needs no special
  // case. For day number 0, day 304 of the year gives month 9, which is December, and day 30.
  const std::int64_t mp = (5 * doy + 2) / 153;
  ChartDate date;
  date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next civil year.
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

std::string format_number_with_code(double value, std::string_view code) {
  const std::string_view section = first_section(code);
  // The pattern writer would round an empty code to a whole number and print "@" as literal text,
  // so both are treated as General.
  if (section.empty() || equal_ignoring_ascii_case(section, "General") || section == "@") return format_general(value);
  const std::string lowered = ascii_lower(section);
  // A lone d or m does not make a date, as it may be a literal unit: "0 m" stays a number pattern.
  const bool date = lowered.find('y') != std::string::npos ||
                    (lowered.find('d') != std::string::npos && lowered.find('m') != std::string::npos) ||
                    lowered.find("mmm") != std::string::npos;
  return date ? format_date(value, section) : format_pattern(value, section);
}

}  // namespace quorla

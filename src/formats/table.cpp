// Text forms of table cells and the row checkpoint of the table readers.
#include "formats/table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace quorla {
namespace {

// Renders typed cells as text and supplies the shared helpers for rows, progress and dates.
// cell_text picks the form by the variant's index and hands numbers and durations to the helpers,
// which can also be called directly. Both number paths come here for values that are not finite,
// so those read the same everywhere.
std::string not_finite_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

// Milliseconds of a magnitude in seconds, rounded, saturating.
std::uint64_t whole_milliseconds(double seconds) {
  double ms = std::round(std::fabs(seconds) * 1000.0);
  // NaN must be caught first, as it fails the comparison below. That literal rounds to 2^64 as a
  // double, so whatever passes it fits the cast.
  if (std::isnan(ms)) return 0;
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

void append_clock(std::string& out, std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t ms) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", h, m, s);
  if (ms != 0) fmt::format_to(std::back_inserter(out), ".{:03}", ms);
}

}  // namespace

Status TableSink::add_placed_row(std::uint64_t row_index, std::span<const PlacedCell> cells) {
  std::vector<TableCell> row;
  // The last cell sets the width, so the cells must be in increasing column order; otherwise the
  // loop could index past the row. Columns not named stay empty.
  if (!cells.empty()) row.resize(cells.back().column + 1);
  for (const PlacedCell& cell : cells) row[cell.column] = cell.value;
  return add_row(row_index, row);
}

Status table_row_checkpoint(const ProgressSink& sink, std::uint64_t i, std::uint64_t rows) {
  if (i % 10000 != 0) return {};
  if (is_cancelled(sink)) return fail(kCancelledText);
  // For i = 10000 of 20000 rows this reports 0.575. Row 0 also gets here, so a cancel is seen
  // before the first row.
  sink.report(0.2f + 0.75f * static_cast<float>(i) / static_cast<float>(rows));
  return {};
}

std::string shortest_plain_decimal(double value) {
  if (!std::isfinite(value)) return not_finite_text(value);
  // Room for the longest fixed forms: about 309 digits for the largest doubles and some 330
  // characters for the tiniest.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

std::string duration_text(double seconds) {
  std::uint64_t count = whole_milliseconds(seconds);
  std::string out = seconds < 0 ? "-" : "";
  // Hours are not wrapped into days: 90061.5 seconds is 90061500 ms and gives "25:01:01.500".
  fmt::format_to(std::back_inserter(out), "{}:{:02}:{:02}", count / 3600000, count % 3600000 / 60000,
                 count % 60000 / 1000);
  if (count % 1000 != 0) fmt::format_to(std::back_inserter(out), ".{:03}", count % 1000);
  return out;
}

std::string cell_text(const TableCell& cell) {
  // The case numbers are positions in the TableCell variant, so reordering its alternatives means
  // changing them too.
  switch (cell.index()) {
    case 0:
      return {};
    case 1: {
      double v = std::get<double>(cell);
      if (!std::isfinite(v)) return not_finite_text(v);
      char buf[64];
      // Rounding through 15 significant digits drops binary noise: 0.1 + 0.2 becomes 0.3 here.
      // Whole results below 1e15 then print as integers, which also turns -0.0 into "0".
      std::snprintf(buf, sizeof buf, "%.14e", v);
      double r = std::strtod(buf, nullptr);
      if (std::trunc(r) == r && std::fabs(r) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(r));
      return shortest_plain_decimal(r);
    }
    case 2:
      return std::get<std::string>(cell);
    case 3:
      return std::get<bool>(cell) ? "TRUE" : "FALSE";
    case 4: {
      const auto& d = std::get<TableDateTime>(cell);
      std::string out;
      if (d.kind != DateTimeKind::Time) {
        // Widened before negation because the lowest 32-bit year has no positive counterpart; year
        // -44 gives "-0044".
        if (d.year < 0) fmt::format_to(std::back_inserter(out), "-{:04}", -static_cast<std::int64_t>(d.year));
        else fmt::format_to(std::back_inserter(out), "{:04}", d.year);
        fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", d.month, d.day);
        if (d.kind == DateTimeKind::Date) return out;
        out += ' ';
      }
      append_clock(out, d.hour, d.minute, d.second, d.millisecond);
      return out;
    }
    case 5:
      return duration_text(std::get<TableDuration>(cell).seconds);
    default:
      return std::get<TableError>(cell).text;
  }
}

bool is_calendar_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The month must be checked before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // So 2000 is a leap year and 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

}  // namespace quorla

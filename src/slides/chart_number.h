// Number-format codes of charts: how a tick label or data label writes its number. The first
// section of a spreadsheet format code only, in one of three forms: General, a day-month-year date,
// or a number pattern (placeholders, decimals, grouping, scaling, percent, literal and currency
// text). Pure; never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorla {

std::string format_number_with_code(double value, std::string_view code);

// The civil date of a chart day number (0 is 30 December 1899, no 29 February 1900); the day number
// is clamped to +-2^40 days first.
struct ChartDate {
  std::int64_t year = 1899;
  unsigned month = 12;
  unsigned day = 30;
};
ChartDate chart_date_from_day_number(std::int64_t day_number);

}  // namespace quorla

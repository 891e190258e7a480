// The table model that every table reader produces and every table writer consumes: typed cells,
// whole sheets, the row-by-row sink a reader feeds, and the text form of a cell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/progress.h"
#include "base/result.h"

namespace quorla {

enum class DateTimeKind : std::uint8_t { Date, DateTime, Time };

// A civil date and/or time of day without a zone. A Time holds the date 1899-12-30.
struct TableDateTime {
  std::int32_t year = 1899;
  std::uint32_t month = 12, day = 30;
  std::uint32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  DateTimeKind kind = DateTimeKind::Date;
  bool operator==(const TableDateTime&) const = default;
};

struct TableDuration {
  double seconds = 0;  // may be negative, may exceed a day
  bool operator==(const TableDuration&) const = default;
};

struct TableError {
  std::string text;  // "#DIV/0!", "#N/A", ...
  bool operator==(const TableError&) const = default;
};

// One cell; the alternatives in the model's order: Empty, Number, Text, Bool, DateTime, Duration, Error.
using TableCell = std::variant<std::monostate, double, std::string, bool, TableDateTime, TableDuration, TableError>;

inline bool is_empty_cell(const TableCell& c) { return c.index() == 0; }

// One sheet: rows of cells, cell j of a row being column j; no row ends with an empty cell.
struct SheetTable {
  std::string name;
  std::vector<std::vector<TableCell>> rows;
};

// One cell of a row given by its column: a row with a few values far to the right is these few.
struct PlacedCell {
  std::uint64_t column = 0;
  TableCell value;
};

// What a reader feeds: begin_sheet once, add_row (or add_placed_row) row_count times (row_index 0,
// 1, ...), end_sheet once per sheet. The first failure ends the reading and becomes its result.
// Rows are lent.
class TableSink {
 public:
  virtual ~TableSink() = default;
  virtual Status begin_sheet(std::string_view name, std::uint64_t row_count, std::uint64_t column_count) = 0;
  virtual Status add_row(std::uint64_t row_index, std::span<const TableCell> cells) = 0;
  // The row as its non-empty cells in increasing column order. A sink whose output keeps only the
  // values takes them as they are, so a row costs what it holds and not how wide it is; this one
  // lays the row out from column 0 for add_row.
  virtual Status add_placed_row(std::uint64_t row_index, std::span<const PlacedCell> cells);
  virtual Status end_sheet() = 0;
};

// The checkpoint before row i of a sheet of `rows` rows: every 10,000th row tests the cancel flag
// ("Cancelled.") and reports 0.2 + 0.75 * i / rows.
Status table_row_checkpoint(const ProgressSink& sink, std::uint64_t i, std::uint64_t rows);

// The text form of a cell: numbers to 15 significant digits without exponent, booleans TRUE/FALSE,
// dates 2024-03-05, times 07:08:09(.mmm), durations h:mm:ss(.mmm).
std::string cell_text(const TableCell& cell);
// The shortest decimal that reads back as the same double, never with an exponent.
std::string shortest_plain_decimal(double value);
// A duration's text (the form of cell_text).
std::string duration_text(double seconds);
// Whether year/month/day is a real date of the proleptic Gregorian calendar.
bool is_calendar_date(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace quorla

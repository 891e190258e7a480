// Workbooks read into the table model, and the table reading entry of the table conversion.
#include "data/workbook_table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/budgets.h"
#include "data/delimited.h"

namespace quorla {

namespace {

// Turns the stored cells of a workbook into typed table cells and feeds them to a TableSink one
// sheet at a time. read_table and held_tables walk the worksheets of a measured workbook and give
// each to feed_workbook_sheet, which maps values through workbook_cell_to_table_cell and fills in
// the rows the reader passes over. Serial numbers and ISO texts end as a time of day, a date, a
// date with time or a duration, depending on their value. The sink gets begin_sheet, rows in
// ascending order without gaps, then end_sheet, and the first failure stops the reading.
TableDateTime time_of_day_from_ms(std::uint64_t count) {
  TableDateTime t;
  t.kind = DateTimeKind::Time;
  t.hour = static_cast<std::uint32_t>(count / 3600000);
  t.minute = static_cast<std::uint32_t>(count % 3600000 / 60000);
  t.second = static_cast<std::uint32_t>(count % 60000 / 1000);
  t.millisecond = static_cast<std::uint32_t>(count % 1000);
  return t;
}

// A serial counts days, so a duration of 1.5 becomes 129600 seconds. Otherwise the value picks the
// kind: 0.75 lies in [0, 1) and is the time 18:00 with no date filled in, 45000 has no fraction
// and is a date, 45000.5 is a date with the time 12:00.
TableCell serial_cell(double days, bool duration, bool date1904) {
  if (duration) return TableDuration{days * 86400.0};
  CivilDateTime c = serial_to_civil(days, date1904);
  TableDateTime t;
  t.hour = c.hour;
  t.minute = c.minute;
  t.second = c.second;
  t.millisecond = c.millisecond;
  if (days >= 0 && days < 1) {
    t.kind = DateTimeKind::Time;
    return t;
  }
  t.year = c.year;
  t.month = c.month;
  t.day = c.day;
  t.kind = days - std::trunc(days) != 0 ? DateTimeKind::DateTime : DateTimeKind::Date;
  return t;
}

}  // namespace

// Sums the parts in seconds: "PT1H30M" gives 3600 + 1800 = 5400, which is under a day and comes
// back as the time 01:30:00, while "P1DT2H" gives 93600 and "-P2W" gives -1209600, both kept as
// durations. Units may repeat or come in any order, since only their side of the T is checked.
std::optional<TableCell> iso_duration_cell(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);
  double total = 0;
  bool time_part = false;
  std::string number;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.' || c == ',') {
      number += c == ',' ? '.' : c;
      continue;
    }
    if (c == 'T') {
      // Digits still waiting for a unit when the T comes, as in "P1T2H", make the text invalid.
      if (!number.empty()) return std::nullopt;
      time_part = true;
      continue;
    }
    // Years and months have no fixed length in seconds, so "Y" and an "M" before the T refuse the
    // text; after the T, "M" is minutes.
    double unit;
    if (c == 'W' && !time_part) unit = 604800;
    else if (c == 'D' && !time_part) unit = 86400;
    else if (c == 'H' && time_part) unit = 3600;
    else if (c == 'M' && time_part) unit = 60;
    else if (c == 'S' && time_part) unit = 1;
    else return std::nullopt;
    // strtod would read "1.2.3" as 1.2 and "." as 0, so both are turned away first.
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) return std::nullopt;
    total += std::strtod(number.c_str(), nullptr) * unit;
    number.clear();
  }
  if (!number.empty()) return std::nullopt;
  if (negative) total = -total;
  // Minus zero compares equal to zero, so "-PT0S" is the time 00:00:00 and not a duration.
  if (total >= 0 && total < 86400) {
    double ms = std::round(total * 1000.0);
    std::uint64_t count = ms >= 18446744073709549568.0 ? UINT64_MAX : static_cast<std::uint64_t>(ms);
    return time_of_day_from_ms(count);
  }
  return TableDuration{total};
}

// The flag field has two uses: the value itself for a boolean, the mark of a duration for a
// serial. An ISO text that does not parse stays in the table as text instead of being dropped.
TableCell workbook_cell_to_table_cell(const WorkbookValue& value, bool date1904) {
  using Kind = WorkbookValue::Kind;
  switch (value.kind) {
    case Kind::integer:
      return static_cast<double>(value.integer);
    case Kind::number:
      return value.number;
    case Kind::text:
      if (value.text.empty()) return {};
      return value.text;
    case Kind::boolean:
      return value.flag;
    case Kind::serial:
      return serial_cell(value.number, value.flag, date1904);
    case Kind::iso_datetime: {
      auto dt = parse_date_or_datetime(value.text);
      if (!dt) return value.text;
      // Midnight to the millisecond is taken as a plain date: "2024-03-05T00:00:00" becomes the
      // date 2024-03-05.
      if (dt->kind == DateTimeKind::DateTime && dt->hour == 0 && dt->minute == 0 && dt->second == 0 &&
          dt->millisecond == 0)
        dt->kind = DateTimeKind::Date;
      return *dt;
    }
    case Kind::iso_duration:
      if (auto cell = iso_duration_cell(value.text)) return *cell;
      return value.text;
    case Kind::error:
      return TableError{std::string(workbook_error_text(value.error))};
    case Kind::empty:
      break;
  }
  return {};
}

namespace {

// A sink that keeps every sheet whole, within kTableHeldCells cells in all.
class HeldTables final : public TableSink {
 public:
  std::vector<SheetTable> sheets;
  Status begin_sheet(std::string_view name, std::uint64_t rows, std::uint64_t columns) override {
    sheets.push_back({std::string(name), {}});
    rows_ = rows;
    columns_ = columns;
    return {};
  }
  Status add_row(std::uint64_t, std::span<const TableCell> cells) override {
    // Counted over all sheets and not reset between them, empty places in a row included. The test
    // comes before the copy, so the row that passes the limit is not stored.
    held_ += cells.size();
    if (held_ > kTableHeldCells) return fail(sheet_too_big_message(sheets.back().name, rows_, columns_));
    sheets.back().rows.emplace_back(cells.begin(), cells.end());
    return {};
  }
  Status end_sheet() override { return {}; }

 private:
  std::uint64_t held_ = 0, rows_ = 0, columns_ = 0;
};

}  // namespace

// The reader may pass over rows, and next closes the gaps. With 6 rows and cells only in rows 1
// and 4 (from zero), row 0 goes out empty before 1, rows 2 and 3 before 4, and row 5 after the
// reading has ended.
Status feed_workbook_sheet(Workbook& book, std::size_t index, const SheetExtent& extent, const ProgressSink& progress,
                           TableSink& sink) {
  const std::uint64_t rows = extent.rows;
  if (auto s = sink.begin_sheet(book.sheets()[index].name, rows, extent.columns); !s) return s;
  const bool date1904 = book.date1904();
  std::uint64_t next = 0;  // the next row the sink is owed
  std::vector<PlacedCell> row;
  auto rows_without_cells_to = [&](std::uint64_t end) -> Status {
    for (; next < end; ++next) {
      if (auto s = table_row_checkpoint(progress, next, rows); !s) return s;
      if (auto s = sink.add_row(next, {}); !s) return s;
    }
    return {};
  };
  Status fed;  // the sink's or the checkpoint's failure, which reaches the caller unchanged
  auto read = read_sheet_rows(book, index, extent, [&](std::uint32_t r, std::span<const WorkbookCell> cells) -> Status {
    fed = rows_without_cells_to(r);
    if (!fed) return fed;
    // The cells come by increasing column, one in each place: only the values are handed on.
    row.clear();
    for (const WorkbookCell& cell : cells) {
      TableCell value = workbook_cell_to_table_cell(cell.value, date1904);
      // Tested after the mapping, which can itself make a cell empty, as it does for an empty
      // text.
      if (!is_empty_cell(value)) row.push_back({cell.column, std::move(value)});
    }
    fed = table_row_checkpoint(progress, next, rows);
    if (fed) fed = sink.add_placed_row(next, row);
    if (!fed) return fed;
    ++next;
    return {};
  });
  // Looked at before read, whose branch would put a workbook message around a failure of the sink
  // or a cancellation.
  if (!fed) return fed;
  if (!read) return fail(workbook_error_message(read.error()));
  if (auto s = rows_without_cells_to(rows); !s) return s;
  return sink.end_sheet();
}

namespace {

// Takes the workbook by value, so it stays open until the last sheet is read. The extents are
// indexed by a sheet's place in the workbook, not by its place in worksheets.
Result<std::vector<SheetTable>> held_tables(Result<MeasuredWorkbook> measured) {
  if (!measured) return measured.take_error();
  HeldTables tables;
  const ProgressSink quiet;
  for (std::size_t index : measured->worksheets)
    if (auto s = feed_workbook_sheet(*measured->book, index, measured->extents[index], quiet, tables); !s)
      return s.take_error();
  return std::move(tables.sheets);
}

}  // namespace

Result<std::vector<SheetTable>> read_workbook(const std::filesystem::path& path) {
  return held_tables(open_measured_workbook(path));
}

Result<std::vector<SheetTable>> read_workbook_tables(std::unique_ptr<Workbook> book) {
  return held_tables(measure_open_workbook(std::move(book)));
}

// The opening gets the cancel test as a callback because it runs before the first row checkpoint.
// A workbook without worksheets ends in success with nothing sent to the sink.
Status read_table(const std::filesystem::path& path, bool is_delimited, const ProgressSink& progress, TableSink& sink) {
  if (is_delimited) return read_delimited_table(path, progress, sink);
  auto measured = open_measured_workbook(path, [&progress] { return is_cancelled(progress); });
  if (!measured) return measured.take_error();
  progress.report(0.2f);
  Status last;
  for (std::size_t index : measured->worksheets) {
    last = feed_workbook_sheet(*measured->book, index, measured->extents[index], progress, sink);
    if (!last) return last;
  }
  return last;
}

}  // namespace quorla

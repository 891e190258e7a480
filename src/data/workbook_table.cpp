// Workbooks read into the table model, and the table reading entry of the table conversion.
#include "data/workbook_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "data/delimited.h"
#include "formats/office_package.h"

namespace quorla {

namespace {

constexpr const char* kPasswordMessage = "This workbook has a password.";

bool starts_as_compound_file(const std::filesystem::path& path) {
  static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char head[8];
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool whole = std::fread(head, 1, 8, f) == 8;
  std::fclose(f);
  return whole && std::memcmp(head, kSignature, 8) == 0;
}

TableDateTime time_of_day_from_ms(std::uint64_t count) {
  TableDateTime t;
  t.kind = DateTimeKind::Time;
  t.hour = static_cast<std::uint32_t>(count / 3600000);
  t.minute = static_cast<std::uint32_t>(count % 3600000 / 60000);
  t.second = static_cast<std::uint32_t>(count % 60000 / 1000);
  t.millisecond = static_cast<std::uint32_t>(count % 1000);
  return t;
}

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
      if (!number.empty()) return std::nullopt;
      time_part = true;
      continue;
    }
    double unit;
    if (c == 'W' && !time_part) unit = 604800;
    else if (c == 'D' && !time_part) unit = 86400;
    else if (c == 'H' && time_part) unit = 3600;
    else if (c == 'M' && time_part) unit = 60;
    else if (c == 'S' && time_part) unit = 1;
    else return std::nullopt;
    if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1) return std::nullopt;
    total += std::strtod(number.c_str(), nullptr) * unit;
    number.clear();
  }
  if (!number.empty()) return std::nullopt;
  if (negative) total = -total;
  if (total >= 0 && total < 86400) {
    double ms = std::round(total * 1000.0);
    std::uint64_t count = ms >= 18446744073709549568.0 ? UINT64_MAX : static_cast<std::uint64_t>(ms);
    return time_of_day_from_ms(count);
  }
  return TableDuration{total};
}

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

std::string sheet_too_big_message(std::string_view name, std::uint64_t rows, std::uint64_t columns) {
  return fmt::format("This sheet is too big to convert.\n{}: {} rows, {} columns", name, rows, columns);
}

std::string workbook_error_message(std::string_view error_text) {
  if (error_text.starts_with(kFileTooBigText)) return std::string(error_text);  // a part beyond the budgets
  std::string lower(error_text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("password") != std::string::npos || lower.find("encrypt") != std::string::npos) return kPasswordMessage;
  return fmt::format("This spreadsheet could not be read.\n{}", error_text);
}

Result<std::vector<SheetTable>> read_workbook(const std::filesystem::path& path) {
  std::string ext = lowercase_extension(path);
  if ((ext == "xlsx" || ext == "ods") && starts_as_compound_file(path)) return fail(kPasswordMessage);
  auto book = open_workbook_file(path);
  if (!book) return fail(workbook_error_message(book.error()));
  return read_workbook_tables(**book);
}

Result<std::vector<SheetTable>> read_workbook_tables(Workbook& book) {
  std::vector<SheetTable> sheets;
  const auto& infos = book.sheets();
  const bool date1904 = book.date1904();
  std::uint64_t held = 0;  // cells of all sheets, the empty ones before a row's values included
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].type != WorkbookSheetType::worksheet) continue;
    // Laid out as the cells come, counting what is held; once past the budget nothing more is kept,
    // but the rest is still read to name the sheet's size in the message.
    SheetTable sheet;
    sheet.name = infos[i].name;
    bool over = false;
    std::uint64_t rows = 0, columns = 0;  // up to the last value, in the whole sheet
    auto read = book.read_sheet(i, [&](const WorkbookCell& cell) -> Status {
      TableCell value = workbook_cell_to_table_cell(cell.value, date1904);
      if (is_empty_cell(value)) return {};
      rows = std::max<std::uint64_t>(rows, std::uint64_t{cell.row} + 1);
      columns = std::max<std::uint64_t>(columns, std::uint64_t{cell.column} + 1);
      if (over) return {};
      if (cell.row >= sheet.rows.size()) sheet.rows.resize(cell.row + 1);
      auto& row = sheet.rows[cell.row];
      if (cell.column >= row.size()) {
        held += cell.column + 1 - row.size();
        if (held > kTableHeldCells) {
          over = true;
          sheet.rows = {};
          sheets.clear();
          return {};
        }
        row.resize(cell.column + 1);
      }
      row[cell.column] = std::move(value);  // a later value of the same place wins, as the file has it
      return {};
    });
    if (!read) return fail(workbook_error_message(read.error()));
    if (over) return fail(sheet_too_big_message(infos[i].name, rows, columns));
    // Values never stand empty, so rows already end with a value; rows without cells at the end go.
    while (!sheet.rows.empty() && sheet.rows.back().empty()) sheet.rows.pop_back();
    sheets.push_back(std::move(sheet));
  }
  if (sheets.empty()) return fail("This workbook has no sheets.");
  return sheets;
}

Status read_table(const std::filesystem::path& path, bool is_delimited, const ProgressSink& progress, TableSink& sink) {
  if (is_delimited) return read_delimited_table(path, progress, sink);
  auto sheets = read_workbook(path);
  if (!sheets) return sheets.take_error();
  progress.report(0.2f);
  Status last;
  for (const auto& sheet : *sheets) {
    std::uint64_t columns = 0;
    for (const auto& row : sheet.rows) columns = std::max<std::uint64_t>(columns, row.size());
    const std::uint64_t rows = sheet.rows.size();
    if (auto s = sink.begin_sheet(sheet.name, rows, columns); !s) return s;
    for (std::uint64_t i = 0; i < rows; ++i) {
      if (auto s = table_row_checkpoint(progress, i, rows); !s) return s;
      if (auto s = sink.add_row(i, sheet.rows[i]); !s) return s;
    }
    last = sink.end_sheet();
    if (!last) return last;
  }
  return last;
}

}  // namespace quorla

// Workbooks as tables: every worksheet of an xlsx, xls, xlsb or ods file (hidden ones included) as
// a SheetTable whose cells keep their positions, the mapping of the readers' stored values to
// table cells (serial dates, ISO texts and durations), and read_table, which feeds a TableSink from
// a workbook or from CSV/TSV text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "formats/table.h"
#include "formats/workbook.h"

namespace quorla {

// Feeds the sink from CSV/TSV text (is_delimited) or a workbook, with the 0.2 and 10,000-row
// progress and cancel checkpoints of each sheet.
Status read_table(const std::filesystem::path& path, bool is_delimited, const ProgressSink& progress, TableSink& sink);
// Every worksheet in workbook order, or the message ("This workbook has a password.", "This
// workbook has no sheets.", "This spreadsheet could not be read.\n{}", or the too-big message of a
// sheet whose cells from A1 to each row's last value pass the held budget of core/budgets.h).
Result<std::vector<SheetTable>> read_workbook(const std::filesystem::path& path);
// The same over an open workbook (the messages after the password check).
Result<std::vector<SheetTable>> read_workbook_tables(Workbook& book);
TableCell workbook_cell_to_table_cell(const WorkbookValue& value, bool date1904);
std::string workbook_error_message(std::string_view error_text);
// "This sheet is too big to convert.\n{name}: {rows} rows, {columns} columns": a sheet beyond the
// table budgets (core/budgets.h).
std::string sheet_too_big_message(std::string_view name, std::uint64_t rows, std::uint64_t columns);
// An ISO 8601 duration ("PT1H30M", "-P2W"); none when the text is not one the rule accepts.
std::optional<TableCell> iso_duration_cell(std::string_view text);

}  // namespace quorla

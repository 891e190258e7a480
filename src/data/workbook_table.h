// Workbooks as tables: every worksheet of an xlsx, xls, xlsb or ods file (hidden ones included) as
// a SheetTable whose cells keep their positions, the mapping of the readers' stored values to
// table cells (serial dates, ISO texts and durations), and read_table, which feeds a TableSink from
// a workbook or from CSV/TSV text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "formats/table.h"
#include "formats/workbook.h"

namespace quorla {

// Feeds the sink from CSV/TSV text (is_delimited) or a workbook, with the 0.2 and 10,000-row
// progress and cancel checkpoints of each sheet. A workbook's rows go to the sink as they are read
// (open_measured_workbook's messages; every worksheet, hidden ones too, in workbook order).
Status read_table(const std::filesystem::path& path, bool is_delimited, const ProgressSink& progress, TableSink& sink);
// One worksheet of a measured workbook fed to the sink as it is read: begin_sheet with the
// extent's rows and columns, every row from A1 (rows without values as rows without cells, cells
// keeping their columns, no trailing empty cell), the row checkpoints, end_sheet.
Status feed_workbook_sheet(Workbook& book, std::size_t index, const SheetExtent& extent, const ProgressSink& progress,
                           TableSink& sink);
// Every worksheet held whole, in workbook order (the tests' and the fuzz target's reading; the
// conversions never hold a sheet): the messages of open_measured_workbook, or the too-big message
// of a sheet whose cells from A1 to each row's last value pass kTableHeldCells in all.
Result<std::vector<SheetTable>> read_workbook(const std::filesystem::path& path);
// The same over an open workbook (the messages after the password check).
Result<std::vector<SheetTable>> read_workbook_tables(std::unique_ptr<Workbook> book);
TableCell workbook_cell_to_table_cell(const WorkbookValue& value, bool date1904);
// An ISO 8601 duration ("PT1H30M", "-P2W"); none when the text is not one the rule accepts.
std::optional<TableCell> iso_duration_cell(std::string_view text);

}  // namespace quorla

// The sheet road's reading: a CSV, TSV or workbook file as sheets of display texts, each cell
// marked numeric (right-aligned) or not. Workbooks go through the shared readers of src/formats,
// visible worksheets only, opened and measured as the table conversions open them; CSV and TSV
// through the shared record reader with the first line's delimiter rule. A sheet's used range is
// read as it streams: rows are built only while they fit the caller's cell budget, reading stops
// after the last of them, and the range's full row count is kept for the note under the table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/budgets.h"
#include "doc/office_check.h"
#include "doc/writers.h"
#include "formats/workbook.h"

namespace quorla {

struct WorkbookSheet {
  std::string name;
  std::vector<std::vector<SheetCellText>> rows;  // the first rows of the used range, as the budget allows
  std::uint64_t range_rows = 0;                   // rows of the whole used range
  std::uint64_t range_columns = 0;                // and its columns
  std::uint64_t longest_text = 0;                 // characters of its longest field (CSV, TSV)
};


// Rows are built while rows x width stays within `cells`, and always the first `floor_rows`, but
// never more cells than `most` for the whole file: a sheet wider than what is left gets no row at
// all. A workbook's sheets share both, as the printing shares its budget.
struct SheetReadBudget {
  std::uint64_t cells = kSheetPdfCells;
  std::uint64_t floor_rows = kSheetPdfFloorRows;
  std::uint64_t most = kSheetPdfCellCeiling;
};

// How many of a range's rows are built: as the budget allows (see SheetReadBudget).
std::uint64_t rows_to_build(std::uint64_t range_rows, std::uint64_t width, const SheetReadBudget& budget);

// A spreadsheet file opened for the sheet road, once: a workbook opened and measured as the table
// conversions open it (its shared strings and styles read, every worksheet measured), or the bytes
// of a CSV or TSV file.
struct SheetFile {
  std::optional<MeasuredWorkbook> book;
  std::string text;  // CSV or TSV
  bool tab = false;
  std::string name;  // of the CSV or TSV sheet
};
// "This file could not be read.\n{}" for an unreadable CSV/TSV, else open_measured_workbook's
// messages.
Result<SheetFile> open_sheet_file(const std::filesystem::path& path, const WorkbookCancelTest& cancelled = {});
// The used ranges of the file's visible sheets: their cells (rows times columns of each), the most
// rows and the most columns of any of them, and the characters of the longest text; the cells a
// printout of them covers (printed_blocks: what a print area holds of them), and the values that
// all its sheets store (hidden ones too).
struct SheetRanges {
  std::uint64_t cells = 0, rows = 0, columns = 0;
  std::uint64_t longest_text = 0;
  std::uint64_t printed_cells = 0;
  std::uint64_t values = 0;
};
SheetRanges sheet_file_ranges(const SheetFile& file);
// What a printout of a sheet covers of its used range `used`: the whole of it, or each range of its
// print area that meets it, cut to it, in the area's order (none when no range does). A print area
// we cannot read, or of more than kPrintAreaRanges ranges, is not honoured: the whole range.
std::vector<SheetExtent> printed_blocks(const WorkbookSheetInfo& info, const SheetExtent& used);
// The visible sheets, each read up to the rows the budget allows, as a printout shows them: a sheet
// with a print area as its ranges, each a sheet of its own of the same name (printed_blocks); one
// whose print area holds no value whole.
Result<std::vector<WorkbookSheet>> read_sheet_file(SheetFile& file, const SheetReadBudget& budget = {});

// What a printout of the file shows, added to `own` sheet by sheet: the text cells and numbers of
// each visible worksheet, less those in hidden rows and columns, covered by merged cells, under a
// format that shows no text, or outside the sheet's print area (printed_blocks). A sheet whose print
// area we cannot read or holds more than kPrintAreaRanges ranges, or whose merged cells are too many
// to tell, is begun but given no cell: it is not judged.
Status add_printed_cells(SheetFile& file, OwnCells& own, const WorkbookCancelTest& cancelled = {});

// The file's sheets (possibly none): "This file could not be read.\n{}" for an unreadable CSV/TSV;
// a workbook is opened and measured as the table conversions do (open_measured_workbook: the same
// messages, "This workbook has a password.", "This workbook has no sheets.", "This spreadsheet
// could not be read.\n{}"), and its visible worksheets are read up to the rows the budget allows.
Result<std::vector<WorkbookSheet>> open_workbook(const std::filesystem::path& path, const SheetReadBudget& budget = {},
                                                 const WorkbookCancelTest& cancelled = {});
// One sheet of delimited text: TAB when `tab`, else ";" when the first line holds more semicolons
// than commas, else ",". Fields keep their text; numeric by looks_numeric. Like a workbook's range:
// `range_rows` counts the records up to the last with any text, and only the first of them that
// the budget allows are built, each cut to the widest record's last field with text.
WorkbookSheet read_csv_sheet(std::string_view bytes, bool tab, std::string name, const SheetReadBudget& budget = {});
// The cells of the used ranges of the file's visible sheets (rows times columns of each; a CSV or
// TSV file is one sheet), counted without building a row; the reading's message for a file the
// readers refuse.
Result<std::uint64_t> count_sheet_cells(const std::filesystem::path& path);
// Whether a field reads as a number: trimmed, leading $ £ € and trailing % dropped, "," removed.
bool looks_numeric(std::string_view text);
// A stored value's display text; `date1904`: the workbook counts its serial dates from 1904. ISO
// date-times and durations (ODS) show as serial ones of the same value would.
SheetCellText format_sheet_cell(const WorkbookValue& value, bool date1904);
// A serial date-time of the 1900 date system: "2023-03-15 12:00", "2023-03-15" or "06:00".
std::string convert_excel_serial_date(double serial);

}  // namespace quorla

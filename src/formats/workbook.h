// Workbook readers shared by the table conversions and the spreadsheet road to PDF: xlsx (and
// xlsm, xlam), xls (BIFF8, or the BIFF5 of Excel 5.0/95, in a compound file), xlsb (BIFF12) and
// ods. A workbook lists its sheets with their type and visibility, and hands out a sheet's stored
// values cell by cell with their positions; blank cells are not handed out, so a sparse sheet never
// costs more than its values.
// Formulas give the value the file stores for them. Sheets and shared strings are read as their
// parts unpack (expat, or a record walk for xlsb), so nothing grows with a sheet's rows. Untrusted
// bytes: package parts are read through an unpacking budget, positions beyond the format's last row
// or column are refused, and no count read from a file decides an allocation. Error texts that come
// from encryption contain "encrypt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

enum class WorkbookSheetType : std::uint8_t { worksheet, dialog, macro, chart, vba };
enum class WorkbookVisibility : std::uint8_t { visible, hidden, very_hidden };

// A block of cells, counted from 0, both corners included.
struct WorkbookRange {
  std::uint32_t top = 0, left = 0, bottom = 0, right = 0;
  bool holds(std::uint32_t row, std::uint32_t column) const {
    return row >= top && row <= bottom && column >= left && column <= right;
  }
};

struct WorkbookSheetInfo {
  std::string name;
  WorkbookSheetType type = WorkbookSheetType::worksheet;
  WorkbookVisibility visibility = WorkbookVisibility::visible;
  // The sheet's print area, when it defines one (a spreadsheet program prints only these cells);
  // empty: the whole sheet. `print_area_unread`: it defines one in a form we do not read.
  std::vector<WorkbookRange> print_area;
  bool print_area_unread = false;
};

// The spreadsheet error values, in this order.
enum class WorkbookErrorCode : std::uint8_t { div0, na, name, null, num, ref, value, getting_data };
// "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#GETTING_DATA".
std::string_view workbook_error_text(WorkbookErrorCode code);

// One stored value as the file has it.
struct WorkbookValue {
  enum class Kind : std::uint8_t { empty, integer, number, text, boolean, serial, iso_datetime, iso_duration, error };
  Kind kind = Kind::empty;
  std::int64_t integer = 0;
  double number = 0;       // a float, or the days of a serial date-time
  bool flag = false;       // the boolean's value, or a serial date-time shown as a duration
  WorkbookErrorCode error = WorkbookErrorCode::na;
  std::string text;        // text, or the ISO 8601 date-time or duration text
};

struct WorkbookCell {
  std::uint32_t row = 0, column = 0;  // counted from 0
  WorkbookValue value;
  // Stored but not shown where the sheet is printed: in a hidden row or column, covered by a
  // merged cell that comes before it (ods), or a text under a number format with no place for text
  // (";;;"). The conversions keep it; only what a printout shows looks at this.
  bool hidden = false;
};

// The last row and column a workbook may hold (1,048,576 rows, 16,384 columns).
inline constexpr std::uint32_t kWorkbookRows = 1048576;
inline constexpr std::uint32_t kWorkbookColumns = 16384;

struct CivilDateTime {
  std::int32_t year = 1899;
  std::uint32_t month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// A serial date-time (days) as a civil date and time in the 1900 date system (with its leap day
// 1900-02-29 read as 1900-03-01) or the 1904 one, rounded to the millisecond.
CivilDateTime serial_to_civil(double days, bool date1904);

// Whether a number format shows a date or time, or a duration ("[h]:mm:ss"), judged from the
// built-in format ids 14-22 and 45-47 or the format's text.
enum class NumberFormatKind : std::uint8_t { plain, date, duration };
NumberFormatKind number_format_kind(std::uint32_t id, std::string_view code);
// Whether a format code shows nothing of a text: it has a fourth section (the one for texts) and
// that section holds no "@" (";;;", "0;-0;0;"). Quoted text and escapes are passed over.
bool number_format_hides_text(std::string_view code);
// What a format code shows nothing of: a text as number_format_hides_text says, and a number whose
// section (positive; negative; zero, the first serving those without one of their own) is empty:
// ";;;" hides every number, "0;-0;" a zero. A format with conditions ("[>100]") hides no number.
struct NumberFormatHides {
  bool text = false, positive = false, negative = false, zero = false;
  bool hides(const WorkbookValue& value) const;
};
NumberFormatHides number_format_hides(std::string_view code);

using WorkbookCellVisitor = std::function<Status(const WorkbookCell&)>;
using WorkbookSheetCellVisitor = std::function<Status(std::size_t sheet, const WorkbookCell&)>;
// A test of the job's cancel flag; an empty one is never set.
using WorkbookCancelTest = std::function<bool()>;

// Whether a stored value holds something (an empty text does not).
bool workbook_value_present(const WorkbookValue& value);

// What a sheet holds, measured without keeping a cell: rows and columns from A1 up to the last
// value, the first row and column holding one, how many values it stores, and whether its rows
// come in increasing order (they do in every file a spreadsheet program writes).
struct SheetExtent {
  std::uint64_t rows = 0, columns = 0;
  std::uint32_t top = 0, left = 0;
  std::uint64_t values = 0;
  bool in_order = true;
  // Characters of the longest text among the values measured (a shared string of xlsx is measured
  // as a mark only: its length is the workbook's longest_shared_text).
  std::uint64_t longest_text = 0;
  void add(const WorkbookCell& cell);
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  const std::vector<WorkbookSheetInfo>& sheets() const { return sheets_; }
  bool date1904() const { return date1904_; }
  // Every stored value of sheet `index` (of sheets()), row by row in the order the file keeps them,
  // read as the part unpacks: nothing of the sheet is held. The visitor's first failure ends the
  // reading and is the result.
  virtual Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) = 0;
  // The extent of every sheet of sheets() (an empty one for sheets that are not worksheets): each
  // worksheet read once (a reader that met them while opening gives what it measured then). The
  // cancel test is asked every 65,536 values: "Cancelled.".
  virtual Result<std::vector<SheetExtent>> measure(const WorkbookCancelTest& cancelled);
  // Every worksheet's stored values, sheet after sheet (the index of sheets() with each), in one
  // reading: a reader opened with its listing deferred (ods, whose sheets are in one part with
  // their cells) lists its sheets on the way, and sheets() is complete once this returns.
  virtual Status read_worksheets(const WorkbookSheetCellVisitor& visit);

  // The merged cells of sheet `index` as its last reading met them (xls and xlsx keep them after
  // the sheet's cells): a printout shows only each range's first cell. `complete` false: there were
  // more than kWorkbookMergedRanges (core/budgets.h), and only the first are kept.
  struct Merges {
    std::vector<WorkbookRange> ranges;
    bool complete = true;
  };
  // Characters of the longest string in the workbook's table of shared strings, for a reader whose
  // measuring does not hand their texts out (0 for the others: theirs are measured with the cells).
  virtual std::uint64_t longest_shared_text() const { return 0; }

  virtual Merges merged_ranges(std::size_t index) const {
    (void)index;
    return {};
  }

 protected:
  // What measure() reads a sheet with: read_sheet, or a reading that may hand out a value's text
  // shortened to whether it is empty (only whether a value is present is looked at).
  virtual Status read_sheet_to_measure(std::size_t index, const WorkbookCellVisitor& visit) {
    return read_sheet(index, visit);
  }

  std::vector<WorkbookSheetInfo> sheets_;
  bool date1904_ = false;
};

enum class WorkbookFormat : std::uint8_t { xls, xlsx, xlsb, ods };

// Opens a workbook; the format follows the lower-cased extension ("xls", "xla"; "xlsx", "xlsm",
// "xlam"; "xlsb"; "ods"), and for any other extension the four are tried in the order xls, xlsx,
// xlsb, ods. The error side is the reader's error text.
// The cancel test is asked while a reader reads a sheet to open the workbook (ods keeps its sheets
// in one part with everything else). With the listing deferred, an ods lists its sheets only when
// they are read (read_worksheets, or any other reading).
enum class WorkbookListing : std::uint8_t { now, deferred };
Result<std::unique_ptr<Workbook>> open_workbook_file(const std::filesystem::path& path,
                                                     const WorkbookCancelTest& cancelled = {},
                                                     WorkbookListing listing = WorkbookListing::now);
Result<std::unique_ptr<Workbook>> open_workbook_as(const std::filesystem::path& path, WorkbookFormat format,
                                                   const WorkbookCancelTest& cancelled = {},
                                                   WorkbookListing listing = WorkbookListing::now);
// The readers over bytes in memory (fuzzing, tests).
Result<std::unique_ptr<Workbook>> open_workbook_bytes(std::vector<std::uint8_t> bytes, WorkbookFormat format);

// --- What both roads that read a workbook share (the table conversions, the sheets to PDF) ------
inline constexpr const char* kWorkbookPasswordText = "This workbook has a password.";
inline constexpr const char* kWorkbookNoSheetsText = "This workbook has no sheets.";
inline constexpr const char* kWorkbookEmptyText = "This spreadsheet is empty.";
// "This workbook has a password." for a text that speaks of a password or encryption, the
// too-big message of a part beyond the budgets unchanged, else "This spreadsheet could not be
// read.\n{text}".
std::string workbook_error_message(std::string_view error_text);
// "This sheet is too big to convert.\n{name}: {rows} rows, {columns} columns".
std::string sheet_too_big_message(std::string_view name, std::uint64_t rows, std::uint64_t columns);

// A workbook opened for reading, every worksheet measured.
struct MeasuredWorkbook {
  std::unique_ptr<Workbook> book;
  std::vector<SheetExtent> extents;       // one per sheet of book->sheets()
  std::vector<std::size_t> worksheets;    // the worksheets, in workbook order (hidden ones too)
};
// A workbook package (xlsx, xlsm, xlam, xlsb, ods) that is a compound file is encrypted: "This
// workbook has a password." without reading further. Then the workbook is opened and measured;
// failures give workbook_error_message; no worksheet at all gives "This workbook has no sheets.".
Result<MeasuredWorkbook> open_measured_workbook(const std::filesystem::path& path,
                                                const WorkbookCancelTest& cancelled = {});
// The same checks and messages without the measuring, the listing deferred.
Result<std::unique_ptr<Workbook>> open_checked_workbook(const std::filesystem::path& path,
                                                        const WorkbookCancelTest& cancelled = {});
Result<MeasuredWorkbook> measure_open_workbook(std::unique_ptr<Workbook> book, const WorkbookCancelTest& cancelled = {});

// The values of one sheet row by row, in increasing row order, each row's values by increasing
// column (of two values in one place, the later in the file). Rows without a value are not
// visited. A sheet whose rows come out of order is gathered first, at most kTableHeldCells values
// (core/budgets.h; beyond: the too-big message). The visitor's first failure is the result.
using WorkbookRowVisitor = std::function<Status(std::uint32_t row, std::span<const WorkbookCell> cells)>;
Status read_sheet_rows(Workbook& book, std::size_t index, const SheetExtent& extent, const WorkbookRowVisitor& visit);

}  // namespace quorla

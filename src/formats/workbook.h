// Workbook readers shared by the table conversions and the spreadsheet road to PDF: xlsx (and
// xlsm, xlam), xls (BIFF8, or the BIFF5 of Excel 5.0/95, in a compound file), xlsb (BIFF12) and
// ods. A workbook lists its sheets with their type and visibility, and hands out a sheet's stored
// values cell by cell with their positions; blank cells are not handed out, so a sparse sheet never
// costs more than its values.
// Formulas give the value the file stores for them. Untrusted bytes: package parts are read through
// an unpacking budget, positions beyond the format's last row or column are refused, and no count
// read from a file decides an allocation. Error texts that come from encryption contain "encrypt".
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

struct WorkbookSheetInfo {
  std::string name;
  WorkbookSheetType type = WorkbookSheetType::worksheet;
  WorkbookVisibility visibility = WorkbookVisibility::visible;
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

using WorkbookCellVisitor = std::function<Status(const WorkbookCell&)>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  const std::vector<WorkbookSheetInfo>& sheets() const { return sheets_; }
  bool date1904() const { return date1904_; }
  // Every stored value of sheet `index` (of sheets()), row by row in the order the file keeps them.
  // The visitor's first failure ends the reading and is the result.
  virtual Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) = 0;

 protected:
  std::vector<WorkbookSheetInfo> sheets_;
  bool date1904_ = false;
};

enum class WorkbookFormat : std::uint8_t { xls, xlsx, xlsb, ods };

// Opens a workbook; the format follows the lower-cased extension ("xls", "xla"; "xlsx", "xlsm",
// "xlam"; "xlsb"; "ods"), and for any other extension the four are tried in the order xls, xlsx,
// xlsb, ods. The error side is the reader's error text.
Result<std::unique_ptr<Workbook>> open_workbook_file(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_workbook_as(const std::filesystem::path& path, WorkbookFormat format);
// The readers over bytes in memory (fuzzing, tests).
Result<std::unique_ptr<Workbook>> open_workbook_bytes(std::vector<std::uint8_t> bytes, WorkbookFormat format);

}  // namespace quorla

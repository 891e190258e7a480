// The XLSX writer over libxlsxwriter. The library is opened by its shared-object name the first time a
// workbook is made (see src/data/CMakeLists.txt): it brings libcrypto and minizip, which nothing else
// the programs load at start-up needs. The header gives the types and the declarations the table
// below is typed from; no function of it is linked.
#include "data/xlsx_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/shared_library.h"
#include "base/text.h"
#include "core/output.h"
#include "data/ods_writer.h"
#include "data/text.h"

namespace quorla {

namespace {

// Writes table sheets into an XLSX file through library functions looked up at run time. create
// loads the function table and makes the scratch folder, the workbook and its formats; State holds
// them, and its destructor releases what is left on success and failure alike. Each sheet then
// runs begin_sheet, its rows in ascending order, end_sheet, and finish closes the workbook.
// add_row and add_placed_row both reduce a row to its filled cells for write_row, which picks the
// library call for each value and, in small sheets, records the text widths that end_sheet turns
// into column widths.
constexpr std::size_t kMaxText = 32767;
constexpr std::uint64_t kSmallSheetRows = 20000;
constexpr std::uint32_t kMaxColumnPixels = 400;
constexpr std::uint32_t kCellPadding = 7;

// Advance widths in pixels of the printable ASCII characters in Calibri 11 (from space to "~").
constexpr std::array<std::uint8_t, 95> kAsciiWidths = {
    3, 5, 6, 7, 7, 11, 10, 3, 5, 5, 7, 7, 4, 5, 4, 6,     // space ! " # $ % & ' ( ) * + , - . /
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7,                         // 0-9
    4, 4, 7, 7, 7, 7, 13,                                 // : ; < = > ? @
    9, 8, 8, 9, 7, 7, 9, 9, 4, 5, 8, 6, 12, 10, 10, 8,    // A-P
    10, 8, 7, 7, 9, 9, 13, 8, 7, 7,                       // Q-Z
    5, 6, 5, 7, 7, 4,                                     // [ \ ] ^ _ `
    7, 8, 6, 8, 8, 5, 7, 8, 4, 4, 7, 4, 12, 8, 8, 8,      // a-p
    8, 5, 6, 5, 8, 7, 11, 7, 7, 6,                        // q-z
    5, 7, 5, 7};                                          // { | } ~

// The characters text_pixel_width counts as 14 pixels instead of 8: Hangul, CJK ideographs and
// kana, fullwidth forms and emoji blocks.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

Error workbook_failure(std::string_view detail) { return fail(fmt::format("Could not write the workbook.\n{}", detail)); }

// The library's functions this writer calls.
struct XlsxLibrary {
  // Each pointer takes its type from the header's declaration, so a call with wrong arguments does
  // not compile. A further library function needs a member here and a find line in xlsx_library,
  // or its pointer stays null.
  decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::lxw_workbook_free) lxw_workbook_free = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;
  decltype(&::format_set_num_format) format_set_num_format = nullptr;
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
  decltype(&::worksheet_write_boolean) worksheet_write_boolean = nullptr;
  decltype(&::worksheet_write_datetime) worksheet_write_datetime = nullptr;
  decltype(&::worksheet_set_column_pixels) worksheet_set_column_pixels = nullptr;
};

// Opened once per process; error: the detail line of the workbook message.
Result<const XlsxLibrary*> xlsx_library() {
  // A static local is initialised once, even when several threads arrive together. A failed load
  // is kept too, so later calls return the same error without another attempt.
  static const Result<XlsxLibrary> loaded = []() -> Result<XlsxLibrary> {
    auto library = SharedLibrary::open(QUORLA_XLSXWRITER, "XLSX");
    if (!library) return library.take_error();
    XlsxLibrary lib;
    library->find(lib.workbook_new_opt, "workbook_new_opt");
    library->find(lib.workbook_add_format, "workbook_add_format");
    library->find(lib.workbook_add_worksheet, "workbook_add_worksheet");
    library->find(lib.workbook_close, "workbook_close");
    library->find(lib.lxw_workbook_free, "lxw_workbook_free");
    library->find(lib.lxw_strerror, "lxw_strerror");
    library->find(lib.format_set_num_format, "format_set_num_format");
    library->find(lib.format_set_bold, "format_set_bold");
    library->find(lib.worksheet_write_number, "worksheet_write_number");
    library->find(lib.worksheet_write_string, "worksheet_write_string");
    library->find(lib.worksheet_write_boolean, "worksheet_write_boolean");
    library->find(lib.worksheet_write_datetime, "worksheet_write_datetime");
    library->find(lib.worksheet_set_column_pixels, "worksheet_set_column_pixels");
    // The lookups above are not tested one by one; this single check answers for them before the
    // table is handed out.
    if (auto found = library->check(); !found) return found.take_error();
    return lib;
  }();
  if (!loaded) return loaded.take_error();
  // Points into the static above, which is why State can keep a plain pointer without owning the
  // table.
  return &*loaded;
}

}  // namespace

// Gives the width of the widest line, since a cell shows its line breaks. Bold adds a tenth,
// rounded up: "Ab" is 9 + 8 = 17 pixels, and 17 + (17 + 9) / 10 = 19 in bold. Control characters
// other than the line feed take no width.
std::uint32_t text_pixel_width(std::string_view text, bool bold) {
  std::uint32_t widest = 0, line = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = next_char(text, at);
    if (c == '\n') {
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    // The table starts at the space, so "A" (0x41) is read at index 33. The upper bound keeps 0x7F
    // out, for which there is no entry.
    if (c >= 0x20 && c < 0x7F) line += kAsciiWidths[c - 0x20];
    else if (c < 0x20) continue;
    else line += is_wide(c) ? 14 : 8;
  }
  widest = std::max(widest, line);
  return bold ? widest + (widest + 9) / 10 : widest;
}

struct XlsxTableWriter::State {
  const XlsxLibrary* lib = nullptr;
  std::filesystem::path scratch;  // the library's temporary files
  // Kept here because the library's options take a pointer to writable characters, and this string
  // lasts as long as the workbook.
  std::string tmpdir;
  lxw_workbook* workbook = nullptr;
  lxw_format* date = nullptr;
  lxw_format* date_time = nullptr;
  lxw_format* date_time_ms = nullptr;
  lxw_format* time = nullptr;
  lxw_format* duration = nullptr;
  lxw_format* header = nullptr;
  // Sheet names given so far, which workbook_sheet_name gets with each new name.
  std::unordered_set<std::string> used;
  // Null outside begin_sheet and end_sheet; write_row and end_sheet refuse to work then.
  lxw_worksheet* sheet = nullptr;
  std::uint32_t sheets_added = 0;
  bool small = false;
  std::vector<std::uint32_t> widths;  // pixels per column of a small sheet
  // A member so that its memory is reused from row to row. The entries point at the caller's cells
  // and are good only during the add_row or add_placed_row call that filled them.
  std::vector<TableValueAt> values;    // the row being written

  Status write_row(std::uint64_t row_index, std::span<const TableValueAt> cells);

  // The workbook goes first because its temporary files lie in the scratch folder. After finish
  // the pointer is null and only the folder is left to remove.
  ~State() {
    if (workbook) lib->lxw_workbook_free(workbook);
    if (!scratch.empty()) remove_folder_quietly(scratch);
  }
};

XlsxTableWriter::XlsxTableWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defined here and not in the header, where State is incomplete and unique_ptr could not delete
// it.
XlsxTableWriter::~XlsxTableWriter() = default;

// The state fills up step by step, so an early return at any point lets ~State free just what
// exists by then.
Result<std::unique_ptr<XlsxTableWriter>> XlsxTableWriter::create(const std::filesystem::path& path) {
  auto lib = xlsx_library();
  if (!lib) return workbook_failure(lib.error());
  auto s = std::make_unique<State>();
  s->lib = *lib;
  auto scratch = make_temp_folder();
  if (!scratch) return scratch.take_error();
  s->scratch = *scratch;
  s->tmpdir = s->scratch.string();
  lxw_workbook_options options{};
  // In this mode the library keeps only the current row in memory, so a row cannot be changed once
  // a later one has been started.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = s->tmpdir.data();
  s->workbook = s->lib->workbook_new_opt(path.c_str(), &options);
  if (!s->workbook) return workbook_failure("the workbook could not be made");
  // May return null; the six formats are tested together once all have been asked for.
  auto number_format = [&](const char* code) {
    lxw_format* f = s->lib->workbook_add_format(s->workbook);
    if (f) s->lib->format_set_num_format(f, code);
    return f;
  };
  s->date = number_format("yyyy-mm-dd");
  s->date_time = number_format("yyyy-mm-dd hh:mm:ss");
  s->date_time_ms = number_format("yyyy-mm-dd hh:mm:ss.000");
  s->time = number_format("hh:mm:ss");
  // The brackets let the hours run past 24: 1.5 days shows as 36:00:00, where plain hh would show
  // 12.
  s->duration = number_format("[h]:mm:ss");
  s->header = s->lib->workbook_add_format(s->workbook);
  if (s->header) s->lib->format_set_bold(s->header);
  if (!s->date || !s->date_time || !s->date_time_ms || !s->time || !s->duration || !s->header)
    return workbook_failure("a cell format could not be made");
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<XlsxTableWriter>(new XlsxTableWriter(std::move(s)));
}

// The size is checked before anything changes, so a refused sheet leaves no trace in the workbook.
// The 31 is the longest sheet name Excel accepts.
Status XlsxTableWriter::begin_sheet(std::string_view name, std::uint64_t row_count, std::uint64_t column_count) {
  if (auto st = check_sheet_size(name, row_count, column_count); !st) return st;
  s_->small = row_count <= kSmallSheetRows;
  std::string sheet_name = workbook_sheet_name(name, s_->used, 31);
  s_->sheet = s_->lib->workbook_add_worksheet(s_->workbook, sheet_name.c_str());
  if (!s_->sheet) return workbook_failure(fmt::format("the sheet {} could not be added", sheet_name));
  ++s_->sheets_added;
  // A large sheet gets an empty vector, so it costs no memory for widths; a small one starts each
  // column at 0, which end_sheet reads as having no text to fit.
  s_->widths.assign(s_->small ? static_cast<std::size_t>(column_count) : 0, 0);
  return {};
}

// Here a cell's index is its column, so skipping the empty ones must not shift the others: each
// value carries its own j.
Status XlsxTableWriter::add_row(std::uint64_t row_index, std::span<const TableCell> cells) {
  std::vector<TableValueAt>& values = s_->values;
  values.clear();
  for (std::size_t j = 0; j < cells.size(); ++j)
    if (!is_empty_cell(cells[j])) values.push_back({j, &cells[j]});
  return s_->write_row(row_index, values);
}

Status XlsxTableWriter::add_placed_row(std::uint64_t row_index, std::span<const PlacedCell> cells) {
  std::vector<TableValueAt>& values = s_->values;
  values.clear();
  for (const PlacedCell& cell : cells)
    if (!is_empty_cell(cell.value)) values.push_back({cell.column, &cell.value});
  return s_->write_row(row_index, values);
}

// Writes one row's filled cells and stops at the first the library refuses. Values with no typed
// form in the file, such as a NaN or the date 1850-01-01, are written as their text and do not
// fail the row.
Status XlsxTableWriter::State::write_row(std::uint64_t row_index, std::span<const TableValueAt> cells) {
  lxw_worksheet* ws = sheet;
  if (!ws) return workbook_failure("no worksheet is open");
  const bool is_header = header_row(row_index, cells);
  // lxw_row_t has 32 bits and lxw_col_t 16, so rows and columns must stay within the size
  // begin_sheet checked.
  const auto row = static_cast<lxw_row_t>(row_index);
  for (const auto& [j, value] : cells) {
    const TableCell& cell = *value;
    const auto col = static_cast<lxw_col_t>(j);
    lxw_error error = LXW_NO_ERROR;
    bool bold = false;
    // The library answers a string over its length limit with an error, which would end the whole
    // conversion, so the text is cut first. The copy supplies the closing zero a C string needs.
    auto write_text = [&](std::string_view text, lxw_format* format) {
      std::string cut(utf8_prefix(text, kMaxText));
      error = lib->worksheet_write_string(ws, row, col, cut.c_str(), format);
    };
    if (const double* n = std::get_if<double>(&cell)) {
      if (std::isfinite(*n)) error = lib->worksheet_write_number(ws, row, col, *n, nullptr);
      else write_text(cell_text(cell), nullptr);
    } else if (const bool* b = std::get_if<bool>(&cell)) {
      error = lib->worksheet_write_boolean(ws, row, col, *b ? 1 : 0, nullptr);
    } else if (const auto* d = std::get_if<TableDateTime>(&cell)) {
      double seconds = d->second + d->millisecond / 1000.0;
      if (d->kind == DateTimeKind::Time) {
        // With a zero date the library stores only the fraction of a day: 18:00 becomes 0.75.
        lxw_datetime value{0, 0, 0, static_cast<int>(d->hour), static_cast<int>(d->minute), seconds};
        error = lib->worksheet_write_datetime(ws, row, col, &value, time);
      } else {
        // Clamping changes no outcome, as a year of 100000 becomes 65535 and is still outside 1900
        // to 9999; it keeps the cast to int below in range.
        std::int64_t year = std::clamp<std::int64_t>(d->year, 0, 65535);
        if (year < 1900 || year > 9999 || !is_calendar_date(year, d->month, d->day)) {
          write_text(cell_text(cell), nullptr);
        } else {
          lxw_datetime value{static_cast<int>(year), static_cast<int>(d->month), static_cast<int>(d->day),
                             static_cast<int>(d->hour), static_cast<int>(d->minute), seconds};
          // Milliseconds are shown only when there are some: 10:00:00.250 gets the long format,
          // 10:00:00 the short one.
          lxw_format* format = d->kind == DateTimeKind::Date ? date
                               : d->millisecond != 0         ? date_time_ms
                                                             : date_time;
          error = lib->worksheet_write_datetime(ws, row, col, &value, format);
        }
      }
    } else if (const auto* u = std::get_if<TableDuration>(&cell)) {
      // Stored as days, the unit of the format: 129600 seconds become 1.5.
      error = lib->worksheet_write_number(ws, row, col, u->seconds / 86400.0, duration);
    } else {
      // Takes texts and what has no branch above, such as error values. In a header row only real
      // texts turn bold.
      bold = is_header && std::holds_alternative<std::string>(cell);
      write_text(cell_text(cell), bold ? header : nullptr);
    }
    if (error != LXW_NO_ERROR) return workbook_failure(lib->lxw_strerror(error));
    // Measures the uncut text. The index test also covers large sheets, and cells beyond the
    // column count begin_sheet was given.
    if (small && j < widths.size())
      widths[j] = std::max(widths[j], text_pixel_width(cell_text(cell), bold));
  }
  return {};
}

// Widths can be set only now, when every row has been measured. A column without text keeps the
// default width.
Status XlsxTableWriter::end_sheet() {
  lxw_worksheet* ws = s_->sheet;
  if (!ws) return workbook_failure("no worksheet is open");
  if (s_->small) {
    for (std::size_t j = 0; j < s_->widths.size(); ++j) {
      if (s_->widths[j] == 0) continue;
      // A 17-pixel text gives 24 pixels; one of 500 is held at 400.
      std::uint32_t pixels = std::min(s_->widths[j] + kCellPadding, kMaxColumnPixels);
      auto col = static_cast<lxw_col_t>(j);
      if (lxw_error e = s_->lib->worksheet_set_column_pixels(ws, col, col, pixels, nullptr); e != LXW_NO_ERROR)
        return workbook_failure(s_->lib->lxw_strerror(e));
    }
  }
  s_->sheet = nullptr;
  return {};
}

// A workbook needs at least one sheet, so one with none gets an empty sheet; the null name leaves
// the naming to the library.
Status XlsxTableWriter::finish() {
  if (s_->sheets_added == 0 && !s_->lib->workbook_add_worksheet(s_->workbook, nullptr))
    return workbook_failure("the sheet Sheet1 could not be added");
  lxw_error error = s_->lib->workbook_close(s_->workbook);
  // Cleared before the error is tested, because a failed close has freed the workbook too and
  // ~State would free it again.
  s_->workbook = nullptr;  // closed and freed by the library
  if (error != LXW_NO_ERROR) return workbook_failure(s_->lib->lxw_strerror(error));
  return {};
}

}  // namespace quorla

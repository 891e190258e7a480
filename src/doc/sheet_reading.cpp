// Spreadsheet reading for the sheet road to PDF.
#include "doc/sheet_reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "core/file_kinds.h"
#include "core/progress.h"
#include "formats/csv_records.h"
#include "formats/office_package.h"
#include "formats/text_decode.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

std::uint64_t code_points_of(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Rounds halves away from zero.
std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// The civil date `days` days after 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::string float_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(v));
  std::string fixed = fmt::format("{:.10f}", v);
  if (fixed.find('.') != std::string::npos) {
    while (fixed.back() == '0') fixed.pop_back();
    if (fixed.back() == '.') fixed.pop_back();
  }
  if (fixed.size() <= 16) return fixed;
  // 1.234568e+07 -> 1.234568e7, 1.5e-05 -> 1.5e-5
  std::string e = fmt::format("{:.6e}", v);
  const std::size_t at = e.find('e');
  if (at == std::string::npos) return e;
  std::string mantissa = e.substr(0, at);
  std::string_view exponent = std::string_view(e).substr(at + 1);
  std::string sign;
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    if (exponent.front() == '-') sign = "-";
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  return mantissa + "e" + sign + std::string(exponent);
}

std::string duration_text(double days) {
  const double hours_exact = 24 * days;
  auto hours = static_cast<std::int64_t>(std::floor(hours_exact));
  std::int64_t minutes = round_half_away((hours_exact - static_cast<double>(hours)) * 60);
  if (minutes == 60) ++hours, minutes = 0;  // 59.5 minutes and more is the next hour
  return fmt::format("{}:{:02}", hours, minutes);
}

// Digits at `at` (at least one); false when there are none.
bool take_number(std::string_view text, std::size_t& at, double& out) {
  const std::size_t start = at;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.' || text[at] == ',')) ++at;
  if (at == start) return false;
  std::string digits(text.substr(start, at - start));
  std::replace(digits.begin(), digits.end(), ',', '.');
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// An ISO date-time ("2023-03-15T12:00:00") shown like a serial date of the same moment, so that an
// ODS shows what the XLSX and XLS of the same data show; none when the text is not one.
std::optional<std::string> iso_datetime_display(std::string_view text) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto field = [&](std::size_t at, std::size_t n, unsigned& out) {
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, out);
    return ec == std::errc() && end == text.data() + at + n;
  };
  if (!field(0, 4, y) || !field(5, 2, mo) || !field(8, 2, d)) return std::nullopt;
  if (text.size() > 10) {
    if (text.size() < 16 || text[10] != 'T' || text[13] != ':' || !field(11, 2, h) || !field(14, 2, mi))
      return std::nullopt;
    if (text.size() > 16) {
      std::size_t at = 17;
      if (text[16] != ':' || !take_number(text, at, sec) || at != text.size()) return std::nullopt;
    }
  }
  std::int64_t seconds = h * 3600 + mi * 60 + round_half_away(sec);
  std::string date = fmt::format("{:04}-{:02}-{:02}", y, mo, d);
  if (seconds == 0 || seconds >= 86400) return date;
  return fmt::format("{} {:02}:{:02}", date, seconds / 3600, seconds % 3600 / 60);
}

// An ISO duration of days, hours, minutes and seconds ("PT36H00M00S", "-P1DT2H") as days.
std::optional<double> iso_duration_days(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') negative = true, text.remove_prefix(1);
  if (text.empty() || text.front() != 'P') return std::nullopt;
  std::size_t at = 1;
  double seconds = 0;
  bool in_time = false;
  while (at < text.size()) {
    if (text[at] == 'T' && !in_time) {
      in_time = true, ++at;
      continue;
    }
    double n = 0;
    if (!take_number(text, at, n) || at >= text.size()) return std::nullopt;
    const char unit = text[at++];
    if (!in_time && unit == 'D') seconds += n * 86400;
    else if (!in_time && unit == 'W') seconds += n * 604800;
    else if (in_time && unit == 'H') seconds += n * 3600;
    else if (in_time && unit == 'M') seconds += n * 60;
    else if (in_time && unit == 'S') seconds += n;
    else return std::nullopt;
  }
  return (negative ? -seconds : seconds) / 86400;
}

std::string_view error_display(WorkbookErrorCode code) {
  return code == WorkbookErrorCode::getting_data ? std::string_view("#DATA!") : workbook_error_text(code);
}

// Takes what one sheet of `width` columns and `built` rows used from the budget the sheets share:
// what a sheet took is gone, but never below the floor of rows of that sheet's width, and never
// beyond `most` in all.
void spend(SheetReadBudget& left, std::uint64_t built, std::uint64_t width) {
  const std::uint64_t cells = built * width;
  left.most -= std::min(left.most, cells);
  left.cells = std::max(left.cells > cells ? left.cells - cells : 0, width * left.floor_rows);
}

// The blocks of a sheet (its used range, or the ranges of its print area within it), each as a
// sheet of its own, in one reading of the sheet: the rows of each that the budget allows, taken
// from it block after block, read until the last of them.
Result<std::vector<WorkbookSheet>> read_blocks(Workbook& book, std::size_t index, const std::vector<SheetExtent>& blocks,
                                               SheetReadBudget& budget) {
  std::vector<WorkbookSheet> out(blocks.size());
  std::uint64_t end = 0;  // the row after the last one built of any block
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const SheetExtent& block = blocks[b];
    WorkbookSheet& sheet = out[b];
    sheet.name = book.sheets()[index].name;
    if (block.values == 0 || block.rows <= block.top || block.columns <= block.left) continue;
    sheet.range_rows = block.rows - block.top;
    sheet.range_columns = block.columns - block.left;
    const std::uint64_t built = rows_to_build(sheet.range_rows, sheet.range_columns, budget);
    spend(budget, built, sheet.range_columns);
    if (built == 0) continue;
    sheet.rows.assign(built, std::vector<SheetCellText>(sheet.range_columns));
    end = std::max(end, block.top + built);
  }
  if (end == 0) return out;
  const bool date1904 = book.date1904();
  bool enough = false;  // the rows after the last one built are not read
  auto filled = read_sheet_rows(book, index, blocks.front(), [&](std::uint32_t row, std::span<const WorkbookCell> cells) -> Status {
    if (row >= end) {
      enough = true;
      return fail("enough rows");
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const SheetExtent& block = blocks[b];
      WorkbookSheet& sheet = out[b];
      if (row < block.top || row - block.top >= sheet.rows.size()) continue;
      for (const WorkbookCell& cell : cells) {
        if (cell.column < block.left || cell.column >= block.columns) continue;
        sheet.rows[row - block.top][cell.column - block.left] = format_sheet_cell(cell.value, date1904);
      }
    }
    return {};
  });
  if (!filled && !enough) return fail(workbook_error_message(filled.error()));
  return out;
}

bool holds_text(const WorkbookSheet& sheet) {
  return std::any_of(sheet.rows.begin(), sheet.rows.end(), [](const std::vector<SheetCellText>& row) {
    return std::any_of(row.begin(), row.end(), [](const SheetCellText& cell) { return !is_blank(cell.text); });
  });
}

}  // namespace

std::vector<SheetExtent> printed_blocks(const WorkbookSheetInfo& info, const SheetExtent& used) {
  if (used.values == 0) return {};
  if (info.print_area.empty() || info.print_area_unread || info.print_area.size() > kPrintAreaRanges) return {used};
  std::vector<SheetExtent> out;
  for (const WorkbookRange& range : info.print_area) {
    SheetExtent block = used;
    block.top = std::max(range.top, used.top);
    block.left = std::max(range.left, used.left);
    block.rows = std::min<std::uint64_t>(std::uint64_t{range.bottom} + 1, used.rows);
    block.columns = std::min<std::uint64_t>(std::uint64_t{range.right} + 1, used.columns);
    if (block.rows > block.top && block.columns > block.left) out.push_back(block);
  }
  return out;
}

std::uint64_t rows_to_build(std::uint64_t range_rows, std::uint64_t width, const SheetReadBudget& budget) {
  if (width == 0) return 0;
  const std::uint64_t fit = std::max<std::uint64_t>(budget.cells / width, budget.floor_rows);
  return std::min({range_rows, fit, budget.most / width});
}

std::string convert_excel_serial_date(double serial) {
  const double whole = std::floor(serial);
  const auto day = static_cast<std::int64_t>(whole) + (serial < 61 ? 1 : 0);
  std::int64_t seconds = round_half_away((serial - whole) * 86400);
  const std::string time = fmt::format("{:02}:{:02}", seconds / 3600, seconds % 3600 / 60);
  if (serial < 1) return time;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(day - 25569, y, m, d);  // 25569 days from 1899-12-30 to 1970-01-01
  const std::string date = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (seconds == 0 || seconds == 86400) return date;
  return date + " " + time;
}

bool looks_numeric(std::string_view text) {
  std::string_view t = trim_white_space(text);
  for (bool more = true; more;) {
    more = false;
    for (std::string_view sign : {std::string_view("$"), std::string_view("\xC2\xA3"), std::string_view("\xE2\x82\xAC")}) {
      if (t.starts_with(sign)) t.remove_prefix(sign.size()), more = true;
    }
  }
  while (!t.empty() && t.back() == '%') t.remove_suffix(1);
  std::string s;
  for (char c : t)
    if (c != ',') s += c;
  if (s.empty()) return false;
  std::string lower = ascii_lower(s);
  std::string_view word = lower;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  if (word == "inf" || word == "infinity" || word == "nan") return true;
  const char* begin = s.data();
  if (*begin == '+') ++begin;  // from_chars takes a minus sign only
  if (begin == s.data() + s.size()) return false;
  double value = 0;
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value, std::chars_format::general);
  return end == s.data() + s.size() && (ec == std::errc() || ec == std::errc::result_out_of_range);
}

SheetCellText format_sheet_cell(const WorkbookValue& value, bool date1904) {
  using K = WorkbookValue::Kind;
  switch (value.kind) {
    case K::integer: return {fmt::format("{}", value.integer), true};
    case K::number: return {float_text(value.number), true};
    case K::text: return {value.text, false};
    case K::boolean: return {value.flag ? "TRUE" : "FALSE", false};
    case K::serial:
      if (value.flag) return {duration_text(value.number), true};
      // A 1904 workbook counts from 1904-01-01: its serial 0 is the 1900 system's 1462.
      return {convert_excel_serial_date(date1904 ? value.number + 1462 : value.number), true};
    case K::iso_datetime:
      if (auto shown = iso_datetime_display(value.text)) return {*shown, true};
      [[fallthrough]];
    case K::iso_duration: {
      if (value.kind == K::iso_duration) {
        if (auto days = iso_duration_days(value.text)) return {duration_text(*days), true};
      }
      std::string text = value.text;
      std::replace(text.begin(), text.end(), 'T', ' ');
      return {text, true};
    }
    case K::error: return {std::string(error_display(value.error)), false};
    case K::empty: break;
  }
  return {};
}

WorkbookSheet read_csv_sheet(std::string_view bytes, bool tab, std::string name, const SheetReadBudget& budget) {
  const std::string text = decode_text_bytes(bytes);
  char delimiter = '\t';
  if (!tab) {
    std::string_view first = text;
    if (auto lf = first.find('\n'); lf != std::string_view::npos) first = first.substr(0, lf);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    const auto semicolons = std::count(first.begin(), first.end(), ';');
    const auto commas = std::count(first.begin(), first.end(), ',');
    delimiter = semicolons > commas ? ';' : ',';
  }
  WorkbookSheet sheet;
  sheet.name = std::move(name);
  CsvRecord record;
  // Read twice, as a workbook's range is: once for the used rows and columns, once building only
  // the rows the budget allows, so a long file never holds every field of every record at once.
  std::uint64_t records = 0, used_rows = 0, width = 0;
  std::uint64_t longest = 0;
  for (CsvRecordReader bounds(text, delimiter); bounds.next(record);) {
    ++records;
    for (std::size_t i = 0; i < record.size(); ++i)
      if (record[i].size() > longest) longest = std::max<std::uint64_t>(longest, code_points_of(record[i]));
    for (std::size_t i = record.size(); i > 0; --i) {
      if (is_blank(record[i - 1])) continue;
      used_rows = records;
      width = std::max<std::uint64_t>(width, i);
      break;
    }
  }
  sheet.longest_text = longest;
  if (used_rows == 0) return sheet;
  sheet.range_rows = used_rows;
  sheet.range_columns = width;
  const std::uint64_t built = rows_to_build(used_rows, width, budget);
  sheet.rows.reserve(built);
  CsvRecordReader reader(text, delimiter);
  while (sheet.rows.size() < built && reader.next(record)) {
    const std::size_t fields = std::min<std::uint64_t>(record.size(), width);
    std::vector<SheetCellText> row;
    row.reserve(fields);
    for (std::size_t i = 0; i < fields; ++i) row.push_back({std::string(record[i]), looks_numeric(record[i])});
    sheet.rows.push_back(std::move(row));
  }
  return sheet;
}

Result<SheetFile> open_sheet_file(const std::filesystem::path& path, const WorkbookCancelTest& cancelled) {
  SheetFile file;
  const std::string ext = lowercase_extension(path);
  if (ext == "csv" || ext == "tsv") {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(fmt::format("This file could not be read.\n{}", bytes.error()));
    file.text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    file.tab = ext == "tsv";
    file.name = path_text(path.stem());
    return file;
  }
  // The reading the table conversions do: the same messages for the same file.
  auto book = open_measured_workbook(path, cancelled);
  if (!book) return book.take_error();
  file.book = std::move(*book);
  return file;
}

SheetRanges sheet_file_ranges(const SheetFile& file) {
  SheetRanges out;
  auto add = [&](std::uint64_t rows, std::uint64_t columns) {
    const std::uint64_t n = rows * columns;
    out.cells = n > UINT64_MAX - out.cells ? UINT64_MAX : out.cells + n;
    out.rows = std::max(out.rows, rows);
    out.columns = std::max(out.columns, columns);
  };
  if (!file.book) {
    const WorkbookSheet sheet = read_csv_sheet(file.text, file.tab, file.name, {.cells = 0, .floor_rows = 0, .most = 0});
    add(sheet.range_rows, sheet.range_columns);
    out.printed_cells = out.values = out.cells;
    out.longest_text = sheet.longest_text;
    return out;
  }
  for (std::size_t i : file.book->worksheets) {
    const WorkbookSheetInfo& info = file.book->book->sheets()[i];
    const SheetExtent& e = file.book->extents[i];
    out.values += e.values;
    if (info.visibility != WorkbookVisibility::visible) continue;
    if (e.values > 0) add(e.rows - e.top, e.columns - e.left);
    std::vector<SheetExtent> blocks = printed_blocks(info, e);
    if (blocks.empty()) blocks.push_back(e);  // a print area that meets none of the values: see read_sheet_file
    for (const SheetExtent& b : blocks) {
      if (b.values == 0) continue;
      const std::uint64_t n = (b.rows - b.top) * (b.columns - b.left);
      out.printed_cells = n > UINT64_MAX - out.printed_cells ? UINT64_MAX : out.printed_cells + n;
    }
    out.longest_text = std::max(out.longest_text, e.longest_text);
  }
  out.longest_text = std::max(out.longest_text, file.book->book->longest_shared_text());
  return out;
}

Result<std::vector<WorkbookSheet>> read_sheet_file(SheetFile& file, const SheetReadBudget& budget) {
  std::vector<WorkbookSheet> sheets;
  if (!file.book) {
    sheets.push_back(read_csv_sheet(file.text, file.tab, file.name, budget));
    return sheets;
  }
  Workbook& book = *file.book->book;
  // The sheets share what may be built as the printing shares its budget (spend). A sheet with a
  // print area is its ranges, each printed as a sheet of its own (as a spreadsheet program starts
  // each on a page of its own); one whose print area holds no value prints whole, as a blank
  // printout is never what was meant.
  SheetReadBudget left = budget;
  for (std::size_t i : file.book->worksheets) {
    const WorkbookSheetInfo& info = book.sheets()[i];
    if (info.visibility != WorkbookVisibility::visible) continue;
    const SheetExtent& used = file.book->extents[i];
    std::vector<SheetExtent> blocks = printed_blocks(info, used);
    const bool whole = blocks.size() == 1 && blocks.front().top == used.top && blocks.front().left == used.left &&
                       blocks.front().rows == used.rows && blocks.front().columns == used.columns;
    const SheetReadBudget before = left;
    auto printed = read_blocks(book, i, blocks, left);
    if (!printed) return printed.take_error();
    if (!whole && std::none_of(printed->begin(), printed->end(), holds_text)) {
      left = before;
      printed = read_blocks(book, i, {used}, left);
      if (!printed) return printed.take_error();
    }
    for (auto& sheet : *printed) sheets.push_back(std::move(sheet));
  }
  return sheets;
}

namespace {

// One cell a printout may show, kept until the sheet's merged cells are known.
struct PrintedCell {
  std::uint32_t row = 0, column = 0;
  SheetCellText shown;
};

// The work of telling which cells merged ranges cover, in cells looked at against ranges: a real
// sheet's few thousand merges cost a few million; past this a sheet is not judged.
constexpr std::uint64_t kMergeCheckSteps = 50'000'000;

// Drops the cells that merged ranges cover (every cell of a range but its first). False when that
// took more than kMergeCheckSteps. `cells` are in reading order: rows increasing.
bool drop_covered(std::vector<PrintedCell>& cells, std::vector<WorkbookRange> merges) {
  if (merges.empty() || cells.empty()) return true;
  std::sort(merges.begin(), merges.end(), [](const WorkbookRange& a, const WorkbookRange& b) { return a.top < b.top; });
  std::vector<WorkbookRange> active;
  std::size_t next = 0;
  std::uint64_t steps = 0;
  std::uint32_t row = UINT32_MAX;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const PrintedCell& cell = cells[i];
    if (cell.row != row) {
      row = cell.row;
      std::erase_if(active, [&](const WorkbookRange& m) { return m.bottom < row; });
      while (next < merges.size() && merges[next].top <= row) {
        if (merges[next].bottom >= row) active.push_back(merges[next]);
        ++next;
      }
    }
    bool covered = false;
    for (const WorkbookRange& m : active) {
      if (++steps > kMergeCheckSteps) return false;
      if (m.holds(cell.row, cell.column) && (cell.row != m.top || cell.column != m.left)) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    if (kept != i) cells[kept] = std::move(cells[i]);
    ++kept;
  }
  cells.resize(kept);
  return true;
}

void add_shown(OwnCells& cells, const SheetCellText& shown) {
  if (is_blank(shown.text)) return;
  if (shown.right_aligned) cells.add_number(shown.text);
  else cells.add_text(shown.text);
}

}  // namespace

Status add_printed_cells(SheetFile& file, OwnCells& own, const WorkbookCancelTest& cancelled) {
  if (!file.book) {
    const WorkbookSheet sheet =
        read_csv_sheet(file.text, file.tab, file.name, {.cells = kOfficeSheetCells, .floor_rows = 0, .most = kOfficeSheetCells});
    own.begin_sheet(sheet.name);
    for (const auto& row : sheet.rows)
      for (const auto& cell : row) add_shown(own, cell);
    return {};
  }
  Workbook& book = *file.book->book;
  const bool date1904 = book.date1904();
  for (std::size_t i : file.book->worksheets) {
    const WorkbookSheetInfo& info = book.sheets()[i];
    if (info.visibility != WorkbookVisibility::visible) continue;
    own.begin_sheet(info.name);
    if (info.print_area_unread || info.print_area.size() > kPrintAreaRanges) continue;
    const std::vector<SheetExtent> blocks = printed_blocks(info, file.book->extents[i]);
    std::vector<PrintedCell> cells;
    std::uint64_t seen = 0;
    auto read = read_sheet_rows(book, i, file.book->extents[i], [&](std::uint32_t, std::span<const WorkbookCell> row) -> Status {
      for (const WorkbookCell& cell : row) {
        if ((++seen & 0xFFFF) == 0 && cancelled && cancelled()) return fail(kCancelledText);
        if (cell.hidden) continue;
        if (std::none_of(blocks.begin(), blocks.end(), [&](const SheetExtent& b) {
              return cell.row >= b.top && cell.row < b.rows && cell.column >= b.left && cell.column < b.columns;
            }))
          continue;
        PrintedCell printed{cell.row, cell.column, format_sheet_cell(cell.value, date1904)};
        // Only a text's start is looked for.
        if (printed.shown.text.size() > 256) {
          std::size_t cut = 256;
          while (cut > 0 && (static_cast<unsigned char>(printed.shown.text[cut]) & 0xC0) == 0x80) --cut;
          printed.shown.text.resize(cut);
        }
        cells.push_back(std::move(printed));
      }
      return {};
    });
    if (!read) return fail(workbook_error_message(read.error()));
    const Workbook::Merges merges = book.merged_ranges(i);
    if (!merges.complete || !drop_covered(cells, merges.ranges)) continue;
    for (const PrintedCell& cell : cells) add_shown(own, cell.shown);
  }
  return {};
}

Result<std::uint64_t> count_sheet_cells(const std::filesystem::path& path) {
  auto file = open_sheet_file(path);
  if (!file) return file.take_error();
  return sheet_file_ranges(*file).cells;
}

Result<std::vector<WorkbookSheet>> open_workbook(const std::filesystem::path& path, const SheetReadBudget& budget,
                                                 const WorkbookCancelTest& cancelled) {
  auto file = open_sheet_file(path, cancelled);
  if (!file) return file.take_error();
  return read_sheet_file(*file, budget);
}

}  // namespace quorla

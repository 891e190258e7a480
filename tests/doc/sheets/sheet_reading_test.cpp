// The sheet road's reading: display texts of stored values, serial dates, the numeric test, the
// CSV delimiter rule, visible sheets of real workbooks, and the sparse used range under the budget.
#include <gtest/gtest.h>

#include <fstream>

#include "doc/sheet_pdf.h"
#include "doc/sheet_reading.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using SheetReading = FixtureFolderTest;

WorkbookValue number(double v) {
  WorkbookValue w;
  w.kind = WorkbookValue::Kind::number;
  w.number = v;
  return w;
}

TEST(SheetCells, DisplayTexts) {
  auto serial = [](double days, bool duration) {
    WorkbookValue v;
    v.kind = WorkbookValue::Kind::serial;
    v.number = days;
    v.flag = duration;
    return v;
  };
  WorkbookValue integer;
  integer.kind = WorkbookValue::Kind::integer;
  integer.integer = -42;
  WorkbookValue iso;
  iso.kind = WorkbookValue::Kind::iso_datetime;
  iso.text = "2024-01-02T03:04:05";
  WorkbookValue error;
  error.kind = WorkbookValue::Kind::error;
  error.error = WorkbookErrorCode::getting_data;
  WorkbookValue boolean;
  boolean.kind = WorkbookValue::Kind::boolean;
  boolean.flag = true;
  const std::pair<WorkbookValue, SheetCellText> cases[] = {
      {number(0.1), {"0.1", true}},
      {number(2.50), {"2.5", true}},
      {number(123456.789), {"123456.789", true}},
      {number(1e16), {"1.000000e16", true}},
      {number(12345678.9), {"1.234568e7", true}},
      {number(1e15), {"1000000000000000", true}},
      {number(-5), {"-5", true}},
      {number(-0.0), {"0", true}},
      {number(1e-12), {"0", true}},
      {number(-1e-12), {"-0", true}},
      {integer, {"-42", true}},
      {serial(45000.5, false), {"2023-03-15 12:00", true}},
      {serial(1.5, true), {"36:00", true}},
      {serial(0.0416663, true), {"1:00", true}},
      {iso, {"2024-01-02 03:04", true}},
      {error, {"#DATA!", false}},
      {boolean, {"TRUE", false}},
      {WorkbookValue{}, {"", false}},
  };
  for (const auto& [value, want] : cases) {
    auto got = format_sheet_cell(value, false);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.right_aligned, want.right_aligned) << want.text;
  }
  WorkbookValue odd = iso;
  odd.text = "2024-01-02T03";
  EXPECT_EQ(format_sheet_cell(odd, false).text, "2024-01-02 03");
  WorkbookValue span;
  span.kind = WorkbookValue::Kind::iso_duration;
  span.text = "PT36H00M00S";
  EXPECT_EQ(format_sheet_cell(span, false).text, "36:00");
  span.text = "P1DT12H";
  EXPECT_EQ(format_sheet_cell(span, false).text, "36:00");
  // A 1904 workbook shows its own dates: its serial 0 is 1904-01-01.
  EXPECT_EQ(format_sheet_cell(serial(0.5, false), true).text, "1904-01-01 12:00");
}

TEST(SheetCells, SerialDates) {
  const std::pair<double, const char*> cases[] = {
      {45000.5, "2023-03-15 12:00"}, {45000, "2023-03-15"}, {0.25, "06:00"},     {1, "1900-01-01"},
      {59, "1900-02-28"},            {60, "1900-03-01"},    {61, "1900-03-01"},  {45000.99999999, "2023-03-15"},
      {2958465, "9999-12-31"},       {0, "00:00"},
  };
  for (const auto& [serial, want] : cases) EXPECT_EQ(convert_excel_serial_date(serial), want) << serial;
}

TEST(SheetCells, NumericTest) {
  const std::pair<const char*, bool> cases[] = {
      {"42", true},       {" 42 ", true},      {"$1,234.50", true}, {"-12%", true},   {"1.5e7", true},
      {"\xE2\x82\xAC" "5", true}, {"\xC2\xA3$3", true}, {"Infinity", true}, {"nan", true}, {"+7", true},
      {"-$5", false},     {"5 kg", false},     {"", false},         {"%", false},     {"1.2.3", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(looks_numeric(text), want) << text;
}

TEST(SheetCells, CsvDelimiterRule) {
  auto semi = read_csv_sheet("a;b;c,d\r\n1;\"x;y\"\n", false, "s");
  ASSERT_EQ(semi.rows.size(), 2u);
  EXPECT_EQ(semi.rows[0].size(), 3u);
  EXPECT_EQ(semi.rows[1][1].text, "x;y");
  auto tie = read_csv_sheet("a;b,c\n1;2,3\n", false, "t");
  EXPECT_EQ(tie.rows[0].size(), 2u);
  EXPECT_EQ(tie.rows[0][0].text, "a;b");
  auto tabs = read_csv_sheet("a;b;c\t1\n 2 \t$3\n", true, "u");
  EXPECT_EQ(tabs.rows[0].size(), 2u);
  EXPECT_EQ(tabs.rows[1][0].text, " 2 ");
  EXPECT_TRUE(tabs.rows[1][0].right_aligned);
  EXPECT_TRUE(tabs.rows[1][1].right_aligned);
  EXPECT_FALSE(tabs.rows[0][0].right_aligned);
  // Windows-1252 bytes are decoded.
  EXPECT_EQ(read_csv_sheet("caf\xE9\n", false, "w").rows[0][0].text, "caf\xC3\xA9");
}

TEST(SheetCells, CsvBuildsOnlyTheRowsTheBudgetAllows) {
  std::string text;
  for (int r = 0; r < 20000; ++r) {
    for (int c = 0; c < 20; ++c) text += fmt::format("{}{}", c ? "," : "", r * 20 + c);
    text += ",,  \n";  // blank fields after the last with text
  }
  text += ",,\n\n";  // and blank records after the last row
  auto long_sheet = read_csv_sheet(text, false, "long");
  EXPECT_EQ(long_sheet.range_rows, 20000u);
  ASSERT_EQ(long_sheet.rows.size(), 7500u);  // 150,000 cells of 20 columns
  EXPECT_EQ(long_sheet.rows.back().size(), 20u);
  EXPECT_EQ(long_sheet.rows.back()[19].text, "149999");
  // Narrow and short: every record is kept; a blank record inside stays, blank ones after go.
  auto small = read_csv_sheet("a\n,\nb,c\n,\n", false, "s");
  EXPECT_EQ(small.range_rows, 3u);
  ASSERT_EQ(small.rows.size(), 3u);
  EXPECT_EQ(small.rows[2][1].text, "c");
  EXPECT_TRUE(read_csv_sheet(" , \n\n", false, "e").rows.empty());
  // Very wide: the floor of 50 rows, but no more cells than any file may build (20 rows of 10,000).
  std::string wide;
  for (int r = 0; r < 100; ++r) wide += std::string(9999, ',') + "x\n";
  auto w = read_csv_sheet(wide, false, "w");
  EXPECT_EQ(w.range_rows, 100u);
  EXPECT_EQ(w.rows.size(), 20u);
  w = read_csv_sheet(wide, false, "w", {.cells = 80'000, .floor_rows = 50, .most = 1'000'000});
  EXPECT_EQ(w.rows.size(), 50u);
  // A record wider than that builds no row at all.
  auto too_wide = read_csv_sheet(std::string(250'000, ',') + "x\n", false, "t");
  EXPECT_EQ(too_wide.range_rows, 1u);
  EXPECT_TRUE(too_wide.rows.empty());
}

TEST_F(SheetReading, VisibleSheetsOfRealWorkbooks) {
  python(R"(
import datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active; ws.title = "Shown"
ws["B2"] = "head"; ws["C3"] = 12345678.9; ws["D3"] = datetime.datetime(2023, 3, 15, 12, 0)
ws["E3"] = 1.5; ws["E3"].number_format = "[h]:mm"
hidden = wb.create_sheet("Hidden"); hidden["A1"] = "secret"; hidden.sheet_state = "hidden"
wb.save("book.xlsx")
)");
  run("soffice -env:UserInstallation=file://$PWD/profile --headless --convert-to ods book.xlsx >/dev/null 2>&1 && "
      "soffice -env:UserInstallation=file://$PWD/profile --headless --convert-to xls book.xlsx >/dev/null 2>&1");
  for (const char* name : {"book.xlsx", "book.ods", "book.xls"}) {
    auto sheets = open_workbook(dir() / name);
    ASSERT_TRUE(sheets.ok()) << name << ": " << sheets.error();
    ASSERT_EQ(sheets->size(), 1u) << name;
    const auto& s = sheets->front();
    EXPECT_EQ(s.name, "Shown");
    ASSERT_EQ(s.rows.size(), 2u) << name;  // the used range starts at B2
    ASSERT_EQ(s.rows[0].size(), 4u) << name;
    EXPECT_EQ(s.rows[0][0].text, "head");
    EXPECT_EQ(s.rows[1][1].text, "1.234568e7") << name;
    EXPECT_EQ(s.rows[1][2].text, "2023-03-15 12:00") << name;
    EXPECT_EQ(s.rows[1][3].text, "36:00") << name;
  }
  // A compound file under another name, and a damaged package.
  write_text(dir() / "locked.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  EXPECT_EQ(open_workbook(dir() / "locked.xlsx").error(), "This spreadsheet could not be read.\ncompound file: bad sector size");
  write_text(dir() / "bad.xlsx", "PK not really");
  EXPECT_TRUE(open_workbook(dir() / "bad.xlsx").error().starts_with("This spreadsheet could not be read.\n"));
  EXPECT_TRUE(open_workbook(dir() / "none.csv").error().starts_with("This file could not be read.\n"));
}

TEST_F(SheetReading, SheetsShareWhatIsBuiltAsThePrintingSharesItsBudget) {
  python(R"(
import openpyxl
wb = openpyxl.Workbook(write_only=True)
for name in ('one', 'two', 'three'):
    ws = wb.create_sheet(name)
    for r in range(9000): ws.append([r * 10 + c for c in range(10)])
wb.save("three.xlsx")
)");
  auto sheets = open_workbook(dir() / "three.xlsx");
  ASSERT_TRUE(sheets.ok()) << sheets.error();
  ASSERT_EQ(sheets->size(), 3u);
  // All 9,000 rows of the first (90,000 cells), 6,000 of the second (the 60,000 cells left), then
  // the floor of 50 rows.
  EXPECT_EQ((*sheets)[0].rows.size(), 9000u);
  EXPECT_EQ((*sheets)[1].rows.size(), 6000u);
  EXPECT_EQ((*sheets)[2].rows.size(), 50u);
  EXPECT_EQ((*sheets)[2].range_rows, 9000u);
  auto data = make_workbook_data(*sheets, false);
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_NE(data->find("Only the first 6000 of 9000 rows are shown."), std::string::npos);
  EXPECT_NE(data->find("Only the first 50 of 9000 rows are shown."), std::string::npos);
  auto counted = count_sheet_cells(dir() / "three.xlsx");
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(*counted, 270000u);
}

TEST_F(SheetReading, FarApartCellsStayWithinTheBudget) {
  python(R"(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws["A1"] = 1; ws["XFD1048576"] = 2
wb.save("far.xlsx")
)");
  auto sheets = open_workbook(dir() / "far.xlsx");
  ASSERT_TRUE(sheets.ok()) << sheets.error();
  const auto& s = sheets->front();
  EXPECT_EQ(s.range_rows, 1048576u);
  EXPECT_EQ(s.rows.size(), 12u);  // 200,000 cells, the most a file builds, hold 12 rows of 16,384 columns
  EXPECT_EQ(s.rows[0].size(), 16384u);
  EXPECT_EQ(s.rows[0][0].text, "1");
  // Peak resident size stays far below what the whole range would take.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) EXPECT_LT(std::stol(line.substr(6)), 1024L * 1024) << line;
}

// A sheet with a print area is read as a printout shows it: each range of the area that meets the
// used range, cut to it, as a sheet of its own; an area that holds no value, or that lists more
// ranges than a real one, leaves the sheet whole.
TEST_F(SheetReading, APrintAreaIsWhatIsRead) {
  python(R"(
import openpyxl
def book(name, area):
    wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'
    for r in range(1, 21): ws.append([f'R{r}C{c}' for c in range(1, 6)])
    ws.print_area = area
    wb.save(name)
book('one.xlsx', 'B2:C3')
book('two.xlsx', ['A1:A2', 'D19:H30'])
book('empty.xlsx', 'K40:L41')
book('many.xlsx', [f'A{r}:A{r}' for r in range(1, 21)] * 4)
)");
  struct Case {
    const char* file;
    std::vector<std::vector<std::string>> firsts;  // each sheet read: its first row's texts
    std::vector<std::size_t> rows;
  };
  const Case cases[] = {
      {"one.xlsx", {{"R2C2", "R2C3"}}, {2}},
      {"two.xlsx", {{"R1C1"}, {"R19C4", "R19C5"}}, {2, 2}},
      {"empty.xlsx", {{"R1C1", "R1C2", "R1C3", "R1C4", "R1C5"}}, {20}},
      {"many.xlsx", {{"R1C1", "R1C2", "R1C3", "R1C4", "R1C5"}}, {20}},
  };
  for (const auto& c : cases) {
    auto sheets = open_workbook(dir() / c.file);
    ASSERT_TRUE(sheets.ok()) << c.file << ": " << sheets.error();
    ASSERT_EQ(sheets->size(), c.firsts.size()) << c.file;
    for (std::size_t i = 0; i < sheets->size(); ++i) {
      const WorkbookSheet& sheet = (*sheets)[i];
      EXPECT_EQ(sheet.name, "S");
      EXPECT_EQ(sheet.rows.size(), c.rows[i]) << c.file << " " << i;
      std::vector<std::string> first;
      for (const auto& cell : sheet.rows.front()) first.push_back(cell.text);
      EXPECT_EQ(first, c.firsts[i]) << c.file << " " << i;
    }
  }
}

}  // namespace
}  // namespace quorla

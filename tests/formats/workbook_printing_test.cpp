// What the workbook readers tell of a sheet's printout besides its values: hidden rows and columns,
// values under merged cells, texts and numbers under a format that shows none, and the print area, in an xlsx
// written by openpyxl and the same workbook as LibreOffice writes it in xls and ods. The print-area
// references of each format are read by one parser.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "formats/workbook.h"
#include "formats/workbook_parts.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

TEST(WorkbookPrinting, PrintAreaReferences) {
  using workbook_detail::parse_print_area;
  constexpr std::uint32_t kLastRow = kWorkbookRows - 1, kLastColumn = kWorkbookColumns - 1;
  struct Case {
    const char* text;
    char list, sheet;
    std::vector<WorkbookRange> areas;  // empty with `none` false: the whole sheet
    bool none = false;
  };
  const Case cases[] = {
      {"Sheet1!$A$1:$B$5", ',', '!', {{0, 0, 4, 1}}},
      {"'Harbour, North'!$C$3:$D$4,'Harbour, North'!$F$1", ',', '!', {{2, 2, 3, 3}, {0, 5, 0, 5}}},
      {"Sheet1!$A:$C", ',', '!', {{0, 0, kLastRow, 2}}},
      {"Sheet1!$2:$3", ',', '!', {{1, 0, 2, kLastColumn}}},
      {"Sheet1!#REF!", ',', '!', {}},
      {"$Sheet1.$A$1:.$B$5 $Sheet1.$D$2:.$D$9", ' ', '.', {{0, 0, 4, 1}, {1, 3, 8, 3}}},
      {"Sheet1!Names", ',', '!', {}, true},
      {"Sheet1!$A$1:$B", ',', '!', {}, true},
      {"", ',', '!', {}, true},
  };
  for (const auto& c : cases) {
    auto got = parse_print_area(c.text, c.list, c.sheet);
    ASSERT_EQ(got.has_value(), !c.none) << c.text;
    if (!got) continue;
    ASSERT_EQ(got->size(), c.areas.size()) << c.text;
    for (std::size_t i = 0; i < c.areas.size(); ++i) {
      const WorkbookRange &a = (*got)[i], &b = c.areas[i];
      EXPECT_EQ(std::tie(a.top, a.left, a.bottom, a.right), std::tie(b.top, b.left, b.bottom, b.right)) << c.text;
    }
  }
}

TEST(WorkbookPrinting, FormatsThatShowNoText) {
  EXPECT_TRUE(number_format_hides_text(";;;"));
  EXPECT_TRUE(number_format_hides_text("0;-0;0;\"n/a\""));
  EXPECT_FALSE(number_format_hides_text("0;-0;0;@"));
  EXPECT_FALSE(number_format_hides_text("\"a;b;c;\"@"));
  EXPECT_FALSE(number_format_hides_text("General"));
  EXPECT_FALSE(number_format_hides_text("0.00;[Red]-0.00"));

  // A number under an empty section of its sign shows nothing.
  struct Case {
    const char* code;
    bool positive, negative, zero;
  };
  const Case cases[] = {
      {";;;", true, true, true},
      {"0;-0;", false, false, true},
      {"0;;", false, true, true},
      {";-0", true, false, true},
      {"0.00;[Red]-0.00", false, false, false},
      {"\";\";-0", false, false, false},
      {"[>100]0;;", false, false, false},
      {"General", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    const NumberFormatHides hides = number_format_hides(c.code);
    WorkbookValue v;
    v.kind = WorkbookValue::Kind::number;
    for (auto [n, hidden] : {std::pair{2.5, c.positive}, std::pair{-2.5, c.negative}, std::pair{0.0, c.zero}}) {
      v.number = n;
      EXPECT_EQ(hides.hides(v), hidden) << c.code << " " << n;
    }
  }
}

class WorkbookPrintingFiles : public FixtureFolderTest {};

// Row 2 and column C hidden, A4:B4 merged over a value in B4, a text in D1 under ";;;" (which the
// ods reader does not read: it reads no number styles), the print
// area A1:D5 of the first sheet; a second sheet without any of these.
TEST_F(WorkbookPrintingFiles, EachReaderTellsWhatAPrintoutLeavesOut) {
  python(R"PY(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Ships'
for r in range(6): ws.append([f'a{r}', f'b{r}', f'c{r}', f'd{r}'])
ws.row_dimensions[2].hidden = True
ws.column_dimensions['C'].hidden = True
ws['D1'].number_format = ';;;'
ws.print_area = 'A1:D5'
wb.create_sheet('Plain').append(['x', 'y'])
wb.save('book.xlsx')
# openpyxl drops the values a merge covers: the merge goes into the part afterwards.
import zipfile
with zipfile.ZipFile('book.xlsx') as z: parts = {n: z.read(n) for n in z.namelist()}
parts['xl/worksheets/sheet1.xml'] = parts['xl/worksheets/sheet1.xml'].replace(
    b'</sheetData>', b'</sheetData><mergeCells count="1"><mergeCell ref="A4:B4"/></mergeCells>')
with zipfile.ZipFile('book.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    for n, v in parts.items(): z.writestr(n, v)
)PY");
  run("soffice -env:UserInstallation=file://" + dir().string() +
      "/lo-profile --headless --convert-to xls book.xlsx >/dev/null 2>&1 && soffice -env:UserInstallation=file://" +
      dir().string() + "/lo-profile --headless --convert-to ods book.xlsx >/dev/null 2>&1");
  for (const char* name : {"book.xlsx", "book.xls", "book.ods"}) {
    auto book = open_workbook_file(dir() / name);
    ASSERT_TRUE(book) << name << ": " << book.error();
    ASSERT_EQ((*book)->sheets().size(), 2u) << name;
    const WorkbookSheetInfo& ships = (*book)->sheets()[0];
    ASSERT_EQ(ships.print_area.size(), 1u) << name;
    EXPECT_FALSE(ships.print_area_unread) << name;
    const WorkbookRange& area = ships.print_area.front();
    EXPECT_EQ(std::tie(area.top, area.left, area.bottom, area.right), std::make_tuple(0u, 0u, 4u, 3u)) << name;
    EXPECT_TRUE((*book)->sheets()[1].print_area.empty()) << name;

    std::vector<std::string> hidden, shown;
    auto read = (*book)->read_sheet(0, [&](const WorkbookCell& cell) -> Status {
      (cell.hidden ? hidden : shown).push_back(cell.value.text);
      return {};
    });
    ASSERT_TRUE(read) << name << ": " << read.error();
    // Row 2 (a1 to d1), column C (c0 to c5), D1 under ";;;" (d0); the ods reader marks the cell a
    // merge covers (b3) itself, xls and xlsx keep their merges after the cells.
    const bool ods = std::string_view(name).ends_with(".ods");
    std::string hidden_text;
    for (const auto& t : hidden) hidden_text += " " + t;
    for (const char* t : {"a1", "b1", "c1", "d1", "c0", "c2", "c5"})
      EXPECT_NE(std::find(hidden.begin(), hidden.end(), t), hidden.end()) << name << ": " << t << " in" << hidden_text;
    for (const char* t : {"a0", "b0", "a2", "d2", "a3", "d5"})
      EXPECT_NE(std::find(shown.begin(), shown.end(), t), shown.end()) << name << ": " << t << " in" << hidden_text;
    // The ods reader does not read number styles: its D1 stays shown.
    if (!ods) EXPECT_NE(std::find(hidden.begin(), hidden.end(), "d0"), hidden.end()) << name << ":" << hidden_text;
    EXPECT_EQ(hidden.size(), 10u) << name << ":" << hidden_text;
    if (!ods) {
      const Workbook::Merges merges = (*book)->merged_ranges(0);
      ASSERT_EQ(merges.ranges.size(), 1u) << name;
      const WorkbookRange& m = merges.ranges.front();
      EXPECT_EQ(std::tie(m.top, m.left, m.bottom, m.right), std::make_tuple(3u, 0u, 3u, 1u)) << name;
    } else {
      EXPECT_NE(std::find(hidden.begin(), hidden.end(), "b3"), hidden.end()) << name;
    }
    auto plain = (*book)->read_sheet(1, [&](const WorkbookCell& cell) -> Status {
      EXPECT_FALSE(cell.hidden) << name << ": " << cell.value.text;
      return {};
    });
    EXPECT_TRUE(plain) << name;
  }
}

}  // namespace
}  // namespace quorla

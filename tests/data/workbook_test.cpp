// The workbook readers against independent ones (openpyxl, xlrd, odfpy, LibreOffice's files), the
// mapping of stored values to table cells, and the refusals of damaged, encrypted and oversized
// workbooks.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/data_test_util.h"
#include "data/workbook_table.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// A cell as the fixture script writes it: "n:1.5", "s:x", "d:2024-03-05", "u:129600", ...
std::string typed(const TableCell& cell) {
  switch (cell.index()) {
    case 1: return "n:" + cell_text(cell);
    case 2: return "s:" + cell_text(cell);
    case 3: return "b:" + cell_text(cell);
    case 4: return "d:" + cell_text(cell);
    case 5: return "u:" + cell_text(TableCell(std::get<TableDuration>(cell).seconds));
    case 6: return "e:" + cell_text(cell);
    default: return "empty";
  }
}

nlohmann::json dump(const std::vector<SheetTable>& sheets) {
  auto out = nlohmann::json::array();
  for (const auto& sheet : sheets) {
    auto cells = nlohmann::json::array();
    for (std::size_t r = 0; r < sheet.rows.size(); ++r)
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c)
        if (!is_empty_cell(sheet.rows[r][c])) cells.push_back({r, c, typed(sheet.rows[r][c])});
    out.push_back({{"name", sheet.name}, {"cells", cells}});
  }
  return out;
}

void make_fixtures(const fs::path& dir, bool soffice) {
  auto r = sh("/usr/bin/python3 " + std::string(QUORLA_SOURCE_DIR) + "/tests/data/make_workbooks.py " + q(dir) +
              (soffice ? " --soffice" : ""));
  ASSERT_EQ(r.status, 0) << r.out;
}

TEST(WorkbookReaders, AgreeWithIndependentReaders) {
  TestHome home;
  const fs::path dir = home.tmp() / "books";
  make_fixtures(dir, true);
  auto expected = nlohmann::json::parse(read_file(dir / "expected.json"));
  ASSERT_EQ(expected.size(), 8u);
  for (const auto& [file, sheets] : expected.items()) {
    auto read = read_workbook(dir / file);
    ASSERT_TRUE(read.ok()) << file << ": " << read.error();
    EXPECT_EQ(dump(*read), sheets) << file;
  }
}

TEST(WorkbookCells, StoredValuesToTableCells) {
  auto serial = [](double days, bool duration = false) {
    WorkbookValue v;
    v.kind = WorkbookValue::Kind::serial;
    v.number = days;
    v.flag = duration;
    return v;
  };
  auto text = [](WorkbookValue::Kind kind, const char* t) {
    WorkbookValue v;
    v.kind = kind;
    v.text = t;
    return v;
  };
  using K = WorkbookValue::Kind;
  WorkbookValue error;
  error.kind = K::error;
  error.error = WorkbookErrorCode::na;
  const std::pair<WorkbookValue, const char*> cases[] = {
      {serial(45000.5), "d:2023-03-15 12:00:00"},
      {serial(45000), "d:2023-03-15"},
      {serial(0.75), "d:18:00:00"},
      {serial(1.5, true), "u:129600"},
      {serial(59), "d:1900-02-28"},
      {serial(61), "d:1900-03-01"},
      {serial(1), "d:1900-01-01"},
      {text(K::iso_datetime, "2024-01-02T00:00:00"), "d:2024-01-02"},
      {text(K::iso_datetime, "2024-01-02T00:00:01"), "d:2024-01-02 00:00:01"},
      {text(K::iso_datetime, "2024-13-01"), "s:2024-13-01"},
      {text(K::iso_duration, "PT1H30M"), "d:01:30:00"},
      {text(K::iso_duration, "PT1.5S"), "d:00:00:01.500"},
      {text(K::iso_duration, "PT0,5S"), "d:00:00:00.500"},
      {text(K::iso_duration, "P1D"), "u:86400"},
      {text(K::iso_duration, "P2W"), "u:1209600"},
      {text(K::iso_duration, "-PT5M"), "u:-300"},
      {text(K::iso_duration, "P"), "d:00:00:00"},
      {text(K::iso_duration, "PT"), "d:00:00:00"},
      {text(K::iso_duration, "P1Y"), "s:P1Y"},
      {text(K::iso_duration, "PT5"), "s:PT5"},
      {text(K::iso_duration, "pt1h"), "s:pt1h"},
      {text(K::iso_duration, "P1H"), "s:P1H"},
      {text(K::iso_duration, "PT1..5S"), "s:PT1..5S"},
      {text(K::iso_duration, "-"), "s:-"},
      {text(K::text, ""), "empty"},
      {error, "e:#N/A"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(typed(workbook_cell_to_table_cell(value, false)), want) << want;
  EXPECT_EQ(typed(workbook_cell_to_table_cell(serial(0, true), false)), "u:0");
  EXPECT_EQ(typed(workbook_cell_to_table_cell(serial(0.5), false)), "d:12:00:00");
  EXPECT_EQ(typed(workbook_cell_to_table_cell(serial(7305), false)), "d:1919-12-31");
  EXPECT_EQ(typed(workbook_cell_to_table_cell(serial(7305, true), false)), "u:631152000");
  EXPECT_EQ(cell_text(workbook_cell_to_table_cell(serial(7305), false)), "1919-12-31");
  EXPECT_EQ(cell_text(workbook_cell_to_table_cell(serial(1462, false), false)), "1904-01-01");
  EXPECT_EQ(cell_text(workbook_cell_to_table_cell(serial(0.5 + 1, false), true)), "1904-01-02 12:00:00");
}

TEST(WorkbookCells, NumberFormatKinds) {
  const std::tuple<std::uint32_t, const char*, NumberFormatKind> cases[] = {
      {14, "", NumberFormatKind::date},
      {22, "", NumberFormatKind::date},
      {46, "", NumberFormatKind::duration},
      {47, "", NumberFormatKind::date},
      {0, "General", NumberFormatKind::plain},
      {2, "0.00", NumberFormatKind::plain},
      {164, "yyyy-mm-dd", NumberFormatKind::date},
      {164, "[h]:mm:ss", NumberFormatKind::duration},
      {164, "[mm]:ss", NumberFormatKind::duration},
      {164, "[Red]0.00", NumberFormatKind::plain},
      {164, "\"days\" 0", NumberFormatKind::plain},
      {164, "[$-409]d-mmm-yy", NumberFormatKind::date},
      {164, "0.00;[Red]-0.00;\"d\"", NumberFormatKind::plain},
      {164, "0\\h", NumberFormatKind::plain},
  };
  for (const auto& [id, code, kind] : cases) EXPECT_EQ(number_format_kind(id, code), kind) << id << " " << code;
}

class WorkbookRefusals : public ::testing::Test {
 protected:
  fs::path python(const std::string& name, const std::string& script) {
    write_file(home_.tmp() / "make.py", script);
    auto r = sh("cd " + q(home_.tmp()) + " && /usr/bin/python3 make.py");
    EXPECT_EQ(r.status, 0) << r.out;
    return home_.tmp() / name;
  }
  std::string refusal(const fs::path& file) {
    auto read = read_workbook(file);
    EXPECT_FALSE(read.ok()) << file;
    return read.ok() ? std::string() : read.error();
  }
  TestHome home_;
};

TEST_F(WorkbookRefusals, PasswordsAndEncryption) {
  // A compound file named .xlsx holds an encrypted package; one that is only a compound file's
  // signature has no encryption header to judge, and answers as the compound-file reader does. The
  // same bytes named .xls reach the reader, which finds no workbook in them.
  write_file(home_.tmp() / "locked.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
  EXPECT_EQ(refusal(home_.tmp() / "locked.xlsx"), "This spreadsheet could not be read.\ncompound file: bad sector size");
  fs::copy_file(home_.tmp() / "locked.xlsx", home_.tmp() / "locked.xls");
  EXPECT_TRUE(refusal(home_.tmp() / "locked.xls").starts_with("This spreadsheet could not be read.\n"));
  // An xls whose globals hold a FILEPASS record (here in place of xlwt's CODEPAGE record) whose body
  // is no encryption header: the workbook is damaged, not locked.
  auto xls = python("filepass.xls", R"(
import xlwt
wb = xlwt.Workbook(); wb.add_sheet("S").write(0, 0, 1); wb.save("plain.xls")
data = open("plain.xls", "rb").read()
at = data.index(b"\x42\x00\x02\x00\xb0\x04")
open("filepass.xls", "wb").write(data[:at] + b"\x2f\x00" + data[at + 2:])
)");
  EXPECT_EQ(refusal(xls), "This spreadsheet could not be read.\nthe workbook's FILEPASS record is damaged");
  EXPECT_EQ(workbook_error_message("Bad PassWord"), "This workbook has a password.");
  EXPECT_EQ(workbook_error_message("ENCRYPTED"), "This workbook has a password.");
  EXPECT_EQ(workbook_error_message("Broken"), "This spreadsheet could not be read.\nBroken");
}

TEST_F(WorkbookRefusals, NoSheetsOutOfRangeAndBombs) {
  auto charts = python("charts.xlsx", R"(
import openpyxl
from openpyxl.chart import BarChart
wb = openpyxl.Workbook()
cs = wb.create_chartsheet("Chart"); cs.add_chart(BarChart())
wb.remove(wb.active)
wb.save("charts.xlsx")
)");
  EXPECT_EQ(refusal(charts), "This workbook has no sheets.");

  // A cell past the last column, and one past the last row.
  auto far = python("far.xlsx", R"(
import zipfile
sheet = '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>{}</sheetData></worksheet>'
book = ('<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
        'Target="/xl/worksheets/sheet1.xml"/></Relationships>')
def write(name, rows, repeat_sheet=1):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", book.replace('<sheet name="S" sheetId="1" r:id="rId1"/>',
            "".join('<sheet name="S{}" sheetId="{}" r:id="rId1"/>'.format(i, i) for i in range(repeat_sheet))))
        z.writestr("xl/_rels/workbook.xml.rels", rels)
        z.writestr("xl/worksheets/sheet1.xml", sheet.format(rows))
write("far.xlsx", '<row r="1"><c r="XFE1"><v>1</v></c></row>')
write("deep.xlsx", '<row r="1048577"><c r="A1048577"><v>1</v></c></row>')
write("edge.xlsx", '<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>')
# 60 MB of white space in one part that three sheets share: read three times from a 60 KB file.
write("bomb.xlsx", " " * 60000000, repeat_sheet=3)
)");
  EXPECT_TRUE(refusal(far).starts_with("This spreadsheet could not be read.\n")) << refusal(far);
  EXPECT_TRUE(refusal(home_.tmp() / "deep.xlsx").starts_with("This spreadsheet could not be read.\n"));
  auto edge = read_workbook(home_.tmp() / "edge.xlsx");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->front().rows.size(), 1048576u);
  EXPECT_EQ(edge->front().rows.back().size(), 16384u);
  EXPECT_EQ(refusal(home_.tmp() / "bomb.xlsx"),
            "This file is too big to convert.\nits parts unpack to more than 1000 times the file's size");

  // Repeats of values beyond what the file could hold are refused the same way.
  auto ods_bomb = python("bomb.ods", R"(
import zipfile
content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
  '<table:table table:name="S"><table:table-row table:number-rows-repeated="1048576">'
  '<table:table-cell office:value-type="float" office:value="1" table:number-columns-repeated="16384"/>'
  '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile("bomb.ods", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content)
)");
  EXPECT_EQ(refusal(ods_bomb), "This file is too big to convert.\nits parts unpack to more than 20 GiB");
}

}  // namespace
}  // namespace quorla

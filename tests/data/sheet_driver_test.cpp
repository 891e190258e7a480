// Table conversions end to end through the developer driver: CSV/TSV record copies byte for byte,
// XLSX read back by openpyxl, ODS checked by python's zipfile, xmllint and a LibreOffice round trip,
// workbooks with several sheets to a folder of CSV files, and the refusals (nothing left behind).
// The cancel checkpoints are tested on the converter itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/job_context.h"
#include "data/csv_writer.h"
#include "data/sheet_convert.h"
#include "data/sheet_drops.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class SheetDriver : public SheetDrops {};

// A ';' CSV with a decimal comma, ragged records and trailing empty ones.
constexpr const char* kSemicolonCsv =
    "Name;Value;When;Old\r\n"
    "pi;1,5;2024-03-05;1899-12-31\n"
    "a;b;c;d;;\n"
    "x\n"
    ";;\n"
    ";\n";

// Writes a one-sheet workbook by hand in python: `workbook(name, sheet_data, dimension='')`, the
// sheet's rows as XML and the range its dimension claims, if any.
constexpr const char* kHandWorkbook = R"(
import zipfile
def workbook(name, sheet_data, dimension=''):
    claimed = '<dimension ref="%s"/>' % dimension if dimension else ''
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="r1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr('xl/worksheets/sheet1.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">' + claimed + '<sheetData>' + sheet_data + '</sheetData></worksheet>')
)";

TEST_F(SheetDriver, CsvToTsvIsARecordCopy) {
  auto tsv = converted("TSV", write("in.csv", kSemicolonCsv));
  EXPECT_EQ(tsv, dir_ / "in.tsv");
  EXPECT_EQ(read_file(tsv),
            "\xEF\xBB\xBFName\tValue\tWhen\tOld\r\npi\t1,5\t2024-03-05\t1899-12-31\r\na\tb\tc\td\r\nx\t\t\t\r\n");
  EXPECT_EQ(python("import csv\nprint(list(csv.reader(open('in.tsv', encoding='utf-8-sig', newline=''), "
                   "delimiter='\\t'))[1])"),
            "['pi', '1,5', '2024-03-05', '1899-12-31']\n");
  // Back to CSV: quotes only where needed; an empty CSV gives the byte order mark alone.
  write("q.tsv", "a,b\t\"x\"\"y\"\nz\n");
  EXPECT_EQ(read_file(converted("CSV", dir_ / "q.tsv")), "\xEF\xBB\xBF\"a,b\",\"x\"\"y\"\r\nz,\r\n");
  EXPECT_EQ(read_file(converted("TSV", write("empty.csv", ""))), "\xEF\xBB\xBF");
}

TEST_F(SheetDriver, CsvToXlsxAndOds) {
  auto src = write("in.csv", kSemicolonCsv);
  auto xlsx = converted("XLSX", src);
  EXPECT_EQ(xlsx, dir_ / "in.xlsx");
  auto out = python(R"(
import openpyxl
ws = openpyxl.load_workbook("in.xlsx").active
print(ws.title, ws["B2"].value, ws["C2"].number_format, ws["C2"].value.date(), repr(ws["D2"].value), ws["A1"].font.b,
      ws["A2"].font.b, ws.max_row)
)");
  EXPECT_EQ(out, "in 1.5 yyyy-mm-dd 2024-03-05 '1899-12-31' True False 4\n");

  auto ods = converted("ODS", src);
  EXPECT_EQ(ods, dir_ / "in.ods");
  out = python(R"(
import zipfile
z = zipfile.ZipFile("in.ods")
first = z.infolist()[0]
print(first.filename, first.compress_type, len(first.extra), z.testzip())
open("content.xml", "wb").write(z.read("content.xml"))
)");
  EXPECT_EQ(out, "mimetype 0 0 None\n");
  auto lint = sh("xmllint --noout " + q(dir_ / "content.xml"));
  EXPECT_EQ(lint.status, 0) << lint.out;
  // LibreOffice reads it back to the same values.
  auto lo = sh("cd " + q(dir_) + " && mkdir lo && soffice -env:UserInstallation=file://" + (home_.tmp() / "lo").string() +
               " --headless --convert-to csv --outdir lo in.ods >/dev/null && cat lo/in.csv");
  ASSERT_EQ(lo.status, 0) << lo.out;
  EXPECT_EQ(lo.out, "Name,Value,When,Old\npi,1.5,2024-03-05,1899-12-31\na,b,c,d\nx,,,\n");
  // A second conversion never touches the first output.
  EXPECT_EQ(converted("ODS", src), dir_ / "in (2).ods");
}

TEST_F(SheetDriver, WorkbookToCsvFolders) {
  python(R"(
import openpyxl
from openpyxl.chart import BarChart
wb = openpyxl.Workbook()
wb.active.title = "Data"; wb.active.append(["a", 1]); wb.active.append(["b", 2.5])
wb.create_sheet("Notes").append(["note"])
hidden = wb.create_sheet("Secret"); hidden.append(["kept"]); hidden.sheet_state = "hidden"
wb.create_chartsheet("Chart").add_chart(BarChart())
wb.create_sheet("Empty")
wb.create_sheet("Q1").append([1]); wb.create_sheet("q1.").append([2]); wb.create_sheet("...").append([3])
wb.save("Report.xlsx")
one = openpyxl.Workbook(); one.active.title = "First"; one.create_sheet("Only").append(["x", True])
one.create_sheet("Last")
one.save("Single.xlsx")
)");
  auto folder = converted("CSV", dir_ / "Report.xlsx");
  EXPECT_EQ(folder, dir_ / "Report");
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"Report Data.csv", "Report Notes.csv", "Report Q1.csv",
                                                       "Report Secret.csv", "Report Sheet 6.csv", "Report q1 (2).csv"}));
  EXPECT_EQ(read_file(folder / "Report Data.csv"), "\xEF\xBB\xBF" "a,1\r\nb,2.5\r\n");
  EXPECT_EQ(converted("TSV", dir_ / "Report.xlsx"), dir_ / "Report (2)");
  EXPECT_EQ(converted("CSV", dir_ / "Report.xlsx"), dir_ / "Report (3)");
  auto single = converted("CSV", dir_ / "Single.xlsx");
  EXPECT_EQ(single, dir_ / "Single.csv");
  EXPECT_EQ(read_file(single), "\xEF\xBB\xBF" "x,TRUE\r\n");
  const std::tuple<const char*, int, const char*> names[] = {
      {"a/b:c", 2, "a_b_c"}, {"...", 2, "Sheet 2"}, {" x. . ", 1, "x"}, {"t\x01\\|?*<>\"", 1, "t________"}};
  for (const auto& [name, n, want] : names) EXPECT_EQ(sheet_file_name(name, n), want) << name;
  EXPECT_EQ(sheet_file_name(std::string(100, 'n'), 1), std::string(80, 'n'));
}

TEST_F(SheetDriver, RefusalsLeaveNothing) {
  auto csv = write("in.csv", "a\n");
  EXPECT_EQ(refused("xlsx", csv), "Quorla cannot turn a spreadsheet into xlsx.");
  EXPECT_EQ(refused("XLS", csv), "Quorla cannot turn a spreadsheet into XLS.");
  // A compound file's signature named .xlsx (no encryption header in it), and a workbook of
  // chartsheets only.
  write("locked.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1000, '\0'));
  EXPECT_EQ(refused("CSV", dir_ / "locked.xlsx"), "This spreadsheet could not be read.\ncompound file: bad sector size");
  EXPECT_EQ(refused("ODS", dir_ / "locked.xlsx"), "This spreadsheet could not be read.\ncompound file: bad sector size");
  python(R"(
import openpyxl
from openpyxl.chart import BarChart
wb = openpyxl.Workbook(); wb.create_chartsheet("C").add_chart(BarChart()); wb.remove(wb.active); wb.save("charts.xlsx")
)");
  EXPECT_EQ(refused("CSV", dir_ / "charts.xlsx"), "This workbook has no sheets.");
  // One row more than a sheet holds.
  {
    std::string rows;
    rows.reserve(1048577 * 2);
    for (int i = 0; i < 1048577; ++i) rows += "1\n";
    write("tall.csv", rows);
  }
  EXPECT_EQ(refused("XLSX", dir_ / "tall.csv"), "This sheet is too big for a spreadsheet file.\ntall: 1048577 rows, 1 columns");
  EXPECT_EQ(refused("ODS", dir_ / "tall.csv"), "This sheet is too big for a spreadsheet file.\ntall: 1048577 rows, 1 columns");
  fs::remove(dir_ / "tall.csv");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"charts.xlsx", "in.csv", "locked.xlsx"}));
}

TEST_F(SheetDriver, FarApartValuesAreNeverLaidOutWhole) {
  // Small files whose values lie far apart: a workbook of 1.6 KB claiming A1:XFD1048576 with values
  // in its two corners, one with a value at XFD in each of 200,000 rows, and a CSV whose first record
  // is 20,001 fields wide above 14,000 records of one.
  python(std::string(kHandWorkbook) + R"(
import functools
workbook = functools.partial(workbook, dimension='A1:XFD1048576')
workbook('corners.xlsx', '<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>')
workbook('far.xlsx', ''.join('<row r="%d"><c r="XFD%d"><v>1</v></c></row>' % (r, r) for r in range(1, 200001)))
# One far value in the first row above 5,000 rows of one value: 82 million fields from 21,000 cells.
workbook('wide_head.xlsx', '<row r="1"><c r="XFD1"><v>1</v></c></row>' + ''.join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (r, r, r) for r in range(2, 5002)))
# A header of 30 columns above 20,000 rows of one value: sparse, but written as it honestly holds.
workbook('header.xlsx', '<row r="1">' + ''.join('<c r="%s1" t="inlineStr"><is><t>h</t></is></c>' % c for c in 'ABCDEFGHIJKLMNOPQRSTUVWXYZ') + '<c r="AD1"><v>0</v></c></row>' + ''.join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (r, r, r) for r in range(2, 20002)))
open('ragged.csv', 'w').write(',' * 20000 + 'x\n' + 'y\n' * 14000)
# Within the budget, with long runs of empty fields (spooled as their count) and a text holding a
# NUL (an escape), which the spool must keep apart from those counts.
# One far value above 1,099 rows of one value, the last 70 of them holding 300 each: the budget is
# passed while the first rows are spooled, but the whole sheet keeps it (1,100 x 16,384 fields
# against 64 per value for 21,000 values, plus the allowance), so it converts.
def column(n):
    name = ''
    while n: n, d = divmod(n - 1, 26); name = chr(65 + d) + name
    return name
workbook('late_dense.xlsx', '<row r="1"><c r="XFD1"><v>1</v></c></row>' + ''.join('<row r="%d">%s</row>' % (r, ''.join('<c r="%s%d"><v>%d</v></c>' % (column(k), r, k) for k in range(1, 301 if r > 1030 else 2))) for r in range(2, 1101)))
workbook('sparse.xlsx', '<row r="1"><c r="A1"><v>1</v></c><c r="IV1" t="inlineStr"><is><t>x,y</t></is></c></row>'
         '<row r="3"><c r="B3" t="inlineStr"><is><t>a_x0000_b</t></is></c><c r="CZ3"><v>2</v></c></row>'
         '<row r="4"><c r="IV4"><v>3</v></c></row>')
)");
  EXPECT_LT(fs::file_size(dir_ / "corners.xlsx"), 2000u);
  struct Case {
    const char* file;
    const char* target;
    const char* refusal;  // empty: converted
  };
  const Case cases[] = {
      // CSV and TSV would write 17 billion fields.
      {"corners.xlsx", "CSV", "This sheet is too big to convert.\nData: 1048576 rows, 16384 columns"},
      {"corners.xlsx", "TSV", "This sheet is too big to convert.\nData: 1048576 rows, 16384 columns"},
      // ODS and XLSX keep only what holds a value: an honest result.
      {"corners.xlsx", "ODS", ""},
      {"corners.xlsx", "XLSX", ""},
      // 200,000 values each behind 16,383 empty cells: 3 billion fields of CSV, but ODS and XLSX
      // write them as sparsely as the source holds them.
      {"far.xlsx", "CSV", "This sheet is too big to convert.\nData: 200000 rows, 16384 columns"},
      {"far.xlsx", "XLSX", ""},
      {"far.xlsx", "ODS", ""},
      {"wide_head.xlsx", "CSV", "This sheet is too big to convert.\nData: 5001 rows, 16384 columns"},
      {"wide_head.xlsx", "ODS", ""},
      {"header.xlsx", "CSV", ""},
      {"ragged.csv", "TSV", "This sheet is too big to convert.\nragged: 14001 rows, 20001 columns"},
      {"ragged.csv", "ODS", "This sheet is too big for a spreadsheet file.\nragged: 14001 rows, 20001 columns"},
  };
  for (const auto& c : cases) {
    if (*c.refusal) {
      EXPECT_EQ(refused(c.target, dir_ / c.file), c.refusal) << c.file << " " << c.target;
      continue;
    }
    const fs::path out = converted(c.target, dir_ / c.file);
    EXPECT_LT(fs::file_size(out), 1u << 20) << out;
    fs::remove(out);
  }
  const fs::path late = converted("CSV", dir_ / "late_dense.xlsx");
  EXPECT_EQ(python("import csv\nr = list(csv.reader(open('late_dense.csv', encoding='utf-8-sig', newline='')))\n"
                   "print(len(r), set(map(len, r)), r[0][16383], r[1][0], r[1099][299])"),
            "1100 {16384} 1 1 300\n");
  fs::remove(late);
  const fs::path sparse = converted("CSV", dir_ / "sparse.xlsx");
  EXPECT_EQ(read_file(sparse), "\xEF\xBB\xBF" "1" + std::string(255, ',') + "\"x,y\"\r\n" + std::string(255, ',') + "\r\n" +
                                   ",\"a" + std::string(1, '\0') + "b\"" + std::string(102, ',') + "2" +
                                   std::string(152, ',') + "\r\n" + std::string(255, ',') + "3\r\n");
  fs::remove(sparse);
  // Read back: the two corner values, where they were (the output beside its source takes the next
  // free name).
  EXPECT_EQ(converted("XLSX", dir_ / "corners.xlsx"), dir_ / "corners (2).xlsx");
  EXPECT_EQ(python("import openpyxl\nws = openpyxl.load_workbook('corners (2).xlsx').active\n"
                   "print(ws['A1'].value, ws['XFD1048576'].value, ws.max_row, ws.max_column)"),
            "1 2 1048576 16384\n");
  fs::remove(dir_ / "corners (2).xlsx");
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"corners.xlsx", "far.xlsx", "header.xlsx", "late_dense.xlsx",
                                                     "ragged.csv", "sparse.xlsx", "wide_head.xlsx"}));
}

// The written budget stops a workbook's spool at the row that passes it, not after the whole sheet
// is spooled: the records written when the refusal comes are those the budget allowed (about 1,030
// rows of 16,384 fields for far.xlsx), not the sheet's 100,000 or corners.xlsx's million empty ones;
// a CSV that would pass it is refused before its first record.
TEST_F(SheetDriver, TheCsvBudgetStopsTheSpoolAtTheRowThatPassesIt) {
  python(std::string(kHandWorkbook) + R"(
workbook('far.xlsx', ''.join('<row r="%d"><c r="XFD%d"><v>1</v></c></row>' % (r, r) for r in range(1, 100001)))
workbook('corners.xlsx', '<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>')
open('ragged.csv', 'w').write(',' * 20000 + 'x\n' + 'y\n' * 14000)
)");
  struct Case {
    const char* file;
    const char* target;
    const char* refusal;
    std::uint64_t fewest_records, most_records;  // written before the refusal, spools included
  };
  const Case cases[] = {
      {"far.xlsx", "CSV", "This sheet is too big to convert.\nData: 100000 rows, 16384 columns", 1000, 1100},
      {"far.xlsx", "TSV", "This sheet is too big to convert.\nData: 100000 rows, 16384 columns", 1000, 1100},
      {"corners.xlsx", "CSV", "This sheet is too big to convert.\nData: 1048576 rows, 16384 columns", 1, 1},
      {"ragged.csv", "CSV", "This sheet is too big to convert.\nragged: 14001 rows, 20001 columns", 0, 0},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = csv_records_written_on_this_thread();
    auto r = sheet_convert(dir_ / c.file, c.target, null_job_context());
    const std::uint64_t written = csv_records_written_on_this_thread() - before;
    ASSERT_FALSE(r.ok()) << c.file << " " << c.target;
    EXPECT_EQ(r.error(), c.refusal) << c.file << " " << c.target;
    EXPECT_GE(written, c.fewest_records) << c.file << " " << c.target;
    EXPECT_LE(written, c.most_records) << c.file << " " << c.target;
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"corners.xlsx", "far.xlsx", "ragged.csv"}));
}

TEST_F(SheetDriver, PartsStreamWhateverTheirSizeAndALyingSizeIsRefused) {
  // Workbooks of a few hundred KB whose sheet, shared strings or content part unpacks past 64 MiB
  // (blanks between the cells): streamed, each is read. A sheet part that declares 4 KB and inflates
  // to 1 GiB is read up to its declared size and refused, by the table road and the sheet road to
  // PDF alike (LibreOffice is never handed it), leaving nothing.
  python(R"(
import zipfile
MiB = 1 << 20
S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
def stream(z, name, head, size, tail):
    with z.open(name, 'w', force_zip64=size > (1 << 30)) as f:
        f.write(head.encode())
        left = size - len(head) - len(tail)
        while left > 0:
            f.write(b' ' * min(left, MiB)); left -= MiB
        f.write(tail.encode())
def xlsx(name, sheet_size=0, strings_size=0):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<workbook ' + S + ' xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="r1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="r2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        head, tail = '<worksheet ' + S + '><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>', '<c r="B1"><v>2</v></c></row></sheetData></worksheet>'
        if sheet_size: stream(z, 'xl/worksheets/sheet1.xml', head, sheet_size, tail)
        else: z.writestr('xl/worksheets/sheet1.xml', head + tail)
        head, tail = '<sst ' + S + '><si><t>one</t></si>', '</sst>'
        if strings_size: stream(z, 'xl/sharedStrings.xml', head, strings_size, tail)
        else: z.writestr('xl/sharedStrings.xml', head + tail)
xlsx('sheet.xlsx', sheet_size=64 * MiB + 1)
xlsx('strings.xlsx', strings_size=64 * MiB + 1)
# The liar: 1 GiB of sheet, its sizes in the local header and the directory changed to 4 KiB.
xlsx('liar.xlsx', sheet_size=1 << 30)
data = bytearray(open('liar.xlsx', 'rb').read())
info = zipfile.ZipFile('liar.xlsx').getinfo('xl/worksheets/sheet1.xml')
import struct
struct.pack_into('<I', data, info.header_offset + 22, 4096)
central = data.index(b'PK\x01\x02')
while data[central + 46:central + 46 + len(info.filename)] != info.filename.encode():
    central = data.index(b'PK\x01\x02', central + 4)
struct.pack_into('<I', data, central + 24, 4096)
open('liar.xlsx', 'wb').write(data)
with zipfile.ZipFile('content.ods', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet')
    stream(z, 'content.xml', '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="Data">',
           64 * MiB + 1, '<table:table-row><table:table-cell office:value-type="string"><text:p>one</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
)");
  const char* const streamed[] = {"sheet.xlsx", "strings.xlsx", "content.ods"};
  for (const char* file : streamed) {
    EXPECT_LT(fs::file_size(dir_ / file), 1u << 20) << file;
    const fs::path csv = converted("CSV", dir_ / file);
    EXPECT_EQ(read_file(csv), std::string(file) == "content.ods" ? "\xEF\xBB\xBFone\r\n" : "\xEF\xBB\xBFone,2\r\n")
        << file;
    fs::remove(csv);
  }
  EXPECT_LT(fs::file_size(dir_ / "liar.xlsx"), 8u << 20);
  for (const char* target : {"CSV", "XLSX", "--no-office PDF", "PDF"})
    EXPECT_EQ(refused(target, dir_ / "liar.xlsx"),
              "This spreadsheet could not be read.\n"
              "xl/worksheets/sheet1.xml: invalid Zip archive: an entry longer than its declared size")
        << target;
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"content.ods", "liar.xlsx", "sheet.xlsx", "strings.xlsx"}));
}

TEST_F(SheetDriver, RepeatedOdsRowsStaySparse) {
  // Rows whose last cell repeats across every column, and a trailing run of empty rows: only the
  // values are materialised.
  python(R"(
import zipfile
content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
  'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
  '<table:table table:name="S">'
  + '<table:table-row><table:table-cell office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>'
    '<table:table-cell table:number-columns-repeated="16383"/></table:table-row>' * 2000
  + '<table:table-row table:number-rows-repeated="1046576"><table:table-cell table:number-columns-repeated="16384"/>'
    '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile("wide.ods", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
    z.writestr("content.xml", content)
)");
  auto xlsx = converted("XLSX", dir_ / "wide.ods");
  EXPECT_EQ(python("import openpyxl\nws = openpyxl.load_workbook('wide.xlsx').active\nprint(ws.max_row, ws.max_column)"),
            "2000 1\n");
  EXPECT_EQ(read_file(converted("CSV", dir_ / "wide.ods")).size(), 3 + 2000 * 3u);
}

TEST_F(SheetDriver, CancelLeavesNothing) {
  std::string rows;
  for (int i = 0; i < 30000; ++i) rows += "1;2\n";
  auto src = write("big.csv", rows);
  for (const char* label : {"TSV", "XLSX", "ODS"}) {
    std::vector<float> reports;
    JobContext job{{nullptr, make_cancel_flag()}, std::nullopt};
    job.progress = [&reports, flag = job.cancel_flag](float f) {
      reports.push_back(f);
      if (f > 0.2f) flag->store(true);
    };
    auto r = sheet_convert(src, label, job);
    ASSERT_FALSE(r.ok()) << label;
    EXPECT_EQ(r.error(), "Cancelled.") << label;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0.0f);
  }
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"big.csv"});
}

}  // namespace
}  // namespace quorla

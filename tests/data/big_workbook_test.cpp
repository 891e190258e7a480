// Workbooks of every honest size through the table conversions: a sheet of the last row a workbook
// can hold, made by our own CSV -> XLSX, read back to CSV row by row (python's csv module checks
// every row); an old XLS of values in the corners of its whole grid; a cancel in the middle of a
// long sheet; and the two roads that read workbooks answering the same file the same way.
#include <gtest/gtest.h>

#include "core/job_context.h"
#include "data/sheet_convert.h"
#include "data/sheet_drops.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class BigWorkbooks : public SheetDrops {};

TEST_F(BigWorkbooks, EveryRowOfTheLastRowAWorkbookHoldsRoundTrips) {
  // 1,048,576 rows: a header and numbered records of a number, a text with a comma and a date.
  python(R"(
with open('big.csv', 'w', newline='') as f:
    f.write('id,name,when\r\n')
    for i in range(1, 1048576):
        f.write('%d,"item %d, lot %d",2024-%02d-%02d\r\n' % (i, i, i % 97, i % 12 + 1, i % 28 + 1))
)");
  const fs::path xlsx = converted("XLSX", dir_ / "big.csv");
  ASSERT_EQ(xlsx, dir_ / "big.xlsx");
  fs::rename(dir_ / "big.csv", dir_ / "source.csv");
  const fs::path csv = converted("CSV", xlsx);
  ASSERT_EQ(csv, dir_ / "big.csv");
  EXPECT_EQ(python(R"(
import csv
rows = 0
with open('big.csv', encoding='utf-8-sig', newline='') as f:
    for n, row in enumerate(csv.reader(f)):
        want = ['id', 'name', 'when'] if n == 0 else [str(n), 'item %d, lot %d' % (n, n % 97), '2024-%02d-%02d' % (n % 12 + 1, n % 28 + 1)]
        if row != want:
            print('row', n, row, want)
            break
        rows += 1
print(rows)
)"),
            "1048576\n");

  // A cancel in the middle of the long sheet is met at the next 10,000-row checkpoint.
  JobContext job{{nullptr, make_cancel_flag()}, std::nullopt};
  job.progress = [flag = job.cancel_flag](float f) {
    if (f > 0.5f) flag->store(true);
  };
  fs::remove(csv);
  for (const char* label : {"CSV", "ODS"}) {
    auto r = sheet_convert(xlsx, label, job);
    ASSERT_FALSE(r.ok()) << label;
    EXPECT_EQ(r.error(), "Cancelled.") << label;
    job.cancel_flag->store(false);
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"big.xlsx", "source.csv"}));
}

TEST_F(BigWorkbooks, AnOldSheetWithValuesInItsCornersConverts) {
  // 65,536 x 256 cells, values in the four corners: 16 MB of delimiters, as LibreOffice writes too.
  python(R"(
import xlwt
wb = xlwt.Workbook(); ws = wb.add_sheet('Grid')
for r, c in ((0, 0), (0, 255), (65535, 0), (65535, 255)): ws.write(r, c, r * 1000 + c)
wb.save('grid.xls')
)");
  const fs::path csv = converted("CSV", dir_ / "grid.xls");
  EXPECT_EQ(fs::file_size(csv), 3 + 65536 * (255 + 2) + (1 + 3 + 8 + 8));
  EXPECT_EQ(python("import csv\nrows = list(csv.reader(open('grid.csv', encoding='utf-8-sig', newline='')))\n"
                   "print(len(rows), {len(r) for r in rows}, rows[0][0], rows[0][255], rows[65535][0], rows[65535][255])"),
            "65536 {256} 0 255 65535000 65535255\n");
}

TEST_F(BigWorkbooks, RecordsReadOnceArePaddedToTheirSheetsWidest) {
  // Rows written as they are read, then padded: an empty first row, quoted fields, a blank row in
  // the middle, a value far right in the last row; a sheet one column wide; the same from ODS.
  python(R"(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Ragged"
ws["A2"] = "a,b"; ws["B2"] = 'q"uote'; ws["C2"] = "line\nbreak"; ws["A3"] = 1; ws["D5"] = "d"
one = wb.create_sheet("One"); one["A2"] = "x"
wb.save("ragged.xlsx")
)");
  ASSERT_EQ(sh("cd " + q(dir_) + " && soffice -env:UserInstallation=file://" + (home_.tmp() / "profile").string() +
               " --headless --convert-to ods ragged.xlsx").status,
            0);
  for (const char* book : {"ragged.xlsx", "ragged.ods"}) {
    const fs::path folder = converted("CSV", dir_ / book);
    ASSERT_EQ(folder, dir_ / "ragged") << book;
    EXPECT_EQ(python("import csv\nfor n in ('Ragged', 'One'):\n"
                     "    print(list(csv.reader(open('ragged/ragged ' + n + '.csv', encoding='utf-8-sig', newline=''))))"),
              "[['', '', '', ''], ['a,b', 'q\"uote', 'line\\nbreak', ''], ['1', '', '', ''], ['', '', '', ''], "
              "['', '', '', 'd']]\n[[''], ['x']]\n")
        << book;
    EXPECT_EQ(read_file(folder / "ragged One.csv"), "\xEF\xBB\xBF\"\"\r\nx\r\n");
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"ragged One.csv", "ragged Ragged.csv"}));
    fs::remove_all(folder);
  }
}

TEST_F(BigWorkbooks, BothRoadsAnswerAWorkbookAlike) {
  // An XLS with a FILEPASS record in place of xlwt's CODEPAGE record (whose body is no encryption
  // header), a compound file's signature under the binary workbook's name, a workbook of empty
  // sheets, one of a chart sheet only.
  python(R"(
import xlwt, openpyxl
from openpyxl.chart import BarChart
wb = xlwt.Workbook(); wb.add_sheet("S").write(0, 0, 1); wb.save("plain.xls")
data = open("plain.xls", "rb").read()
at = data.index(b"\x42\x00\x02\x00\xb0\x04")
open("locked.xls", "wb").write(data[:at] + b"\x2f\x00" + data[at + 2:])
open("locked.xlsb", "wb").write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(1016))
wb = openpyxl.Workbook(); wb.active.title = "One"; wb.create_sheet("Two"); wb.save("empty.xlsx")
wb = openpyxl.Workbook(); wb.create_chartsheet("Chart").add_chart(BarChart()); wb.remove(wb.active); wb.save("charts.xlsx")
)");
  struct Case {
    const char* file;
    const char* answer;
  };
  const Case cases[] = {
      {"locked.xls", "This spreadsheet could not be read.\nthe workbook's FILEPASS record is damaged"},
      {"locked.xlsb", "This spreadsheet could not be read.\ncompound file: bad sector size"},
      {"empty.xlsx", "This spreadsheet is empty."},
      {"charts.xlsx", "This workbook has no sheets."},
  };
  for (const auto& c : cases)
    for (const char* target : {"CSV", "TSV", "--no-office PDF", "PDF"})
      EXPECT_EQ(refused(target, dir_ / c.file), c.answer) << c.file << " " << target;
  // A workbook target keeps the empty sheets: a copy of the workbook as it is.
  const fs::path ods = converted("ODS", dir_ / "empty.xlsx");
  EXPECT_EQ(python("import zipfile\nprint(zipfile.ZipFile('empty.ods').read('content.xml').count(b'<table:table '))"),
            "2\n");
  fs::remove(ods);
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"charts.xlsx", "empty.xlsx", "locked.xls", "locked.xlsb",
                                                     "plain.xls"}));
}

}  // namespace
}  // namespace quorla

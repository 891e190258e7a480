// The xls reader on what older and sloppier writers leave: Excel 5.0/95 workbooks (BIFF5, written
// here by Gnumeric, and one turned into the 8-bit code page Excel 95 itself writes), compound files
// whose last sector is cut short, and the bare record streams of Excel 2.x to 4.0, refused as too
// old. Each fixture is checked against xlrd, an independent reader, where xlrd reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "formats/workbook.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

// Cells as the fixture script writes them: [row, column, "s:text" | "n:1.5" | "d:34772" | "b:1"].
nlohmann::json read_cells(const fs::path& file) {
  auto book = open_workbook_file(file);
  // An error comes back as a JSON object and a success as an array of sheets. A caller can tell
  // the two apart by type, or compare the whole result in one EXPECT_EQ and see the error text in
  // the failure message.
  if (!book) return {{"error", book.error()}};
  auto sheets = nlohmann::json::array();
  for (std::size_t i = 0; i < (*book)->sheets().size(); ++i) {
    auto cells = nlohmann::json::array();
    auto read = (*book)->read_sheet(i, [&](const WorkbookCell& cell) -> Status {
      const WorkbookValue& v = cell.value;
      std::string typed;
      switch (v.kind) {
        case WorkbookValue::Kind::text: typed = "s:" + v.text; break;
        // Integers go through double so that a whole number is spelt the same whichever kind the
        // reader chose. The script drops Python's trailing ".0" for the same reason: -7 is "n:-7"
        // on both sides.
        case WorkbookValue::Kind::integer: typed = fmt::format("n:{}", static_cast<double>(v.integer)); break;
        case WorkbookValue::Kind::number: typed = fmt::format("n:{}", v.number); break;
        case WorkbookValue::Kind::serial: typed = fmt::format("d:{}", v.number); break;
        case WorkbookValue::Kind::boolean: typed = v.flag ? "b:1" : "b:0"; break;
        default: typed = "other"; break;
      }
      // The script skips cells whose value is an empty string, so empty texts are left out here
      // too. A value of a kind not listed above stays in as "other", which matches nothing the
      // script writes.
      if (typed != "s:") cells.push_back({cell.row, cell.column, typed});
      return {};
    });
    if (!read) return {{"error", read.error()}};
    sheets.push_back({{"name", (*book)->sheets()[i].name}, {"cells", cells}});
  }
  return sheets;
}

// The script leaves the books in its working folder and the cells xlrd finds in expected.json,
// keyed by file name. The two short files are judged by the cells of their uncut sources. The code
// page patch swaps 0x04B0 (1200) for 0x04E4 (1252), and the new ship name is ten bytes in cp1252,
// just like "Cafe Olund", so no record length or offset moves. The asserts stop the script if a
// tool's output no longer has the expected shape, rather than letting the test check something
// else.
constexpr const char* kMakeBooks = R"PY(
import datetime, json, os, struct, subprocess, xlrd, xlwt

def cells_of(path):
    book = xlrd.open_workbook(path)
    out = []
    for sh in book.sheets():
        cells = []
        for r in range(sh.nrows):
            for c in range(sh.ncols):
                cell = sh.cell(r, c)
                kind = {xlrd.XL_CELL_TEXT: 's', xlrd.XL_CELL_NUMBER: 'n', xlrd.XL_CELL_DATE: 'd',
                        xlrd.XL_CELL_BOOLEAN: 'b'}.get(cell.ctype)
                if kind and cell.value != '':
                    value = cell.value if kind == 's' else repr(float(cell.value)).removesuffix('.0')
                    cells.append([r, c, kind + ':' + str(value)])
        out.append({'name': sh.name, 'cells': cells})
    return out

def harbour(path, ship):
    wb = xlwt.Workbook(encoding='utf-8')
    s = wb.add_sheet('Harbour')
    for c, title in enumerate(['Ship', 'Tons', 'Arrived', 'Cleared']):
        s.write(0, c, title)
    s.write(1, 0, ship); s.write(1, 1, 1250.5)
    s.write(1, 2, datetime.date(1995, 3, 14), xlwt.easyxf(num_format_str='YYYY-MM-DD'))
    s.write(1, 3, True)
    s.write(2, 0, 'Mary Rose'); s.write(2, 1, -7); s.write(2, 3, False)
    s.write(3, 0, xlwt.Formula('A2&" and "&A3')); s.write(3, 1, xlwt.Formula('B2+B3'))
    wb.add_sheet('Tides').write(4, 2, 'high water')
    wb.save(path)

env = dict(os.environ, HOME=os.getcwd())
def biff7(source, out):
    subprocess.run(['ssconvert', '--recalc', '--export-type=Gnumeric_Excel:excel_biff7', source, out],
                   check=True, env=env, capture_output=True)

expected = {}
# Gnumeric's Excel 95 file: it declares UTF-16 and keeps plain texts 8-bit, others as UTF-16.
harbour('source.xls', 'Café Ølund')
biff7('source.xls', 'gnumeric95.xls')
# The same with only 8-bit texts, then given the code page Excel 95 writes (1252) and a text in it.
harbour('plain.xls', 'Cafe Olund')
biff7('plain.xls', 'plain95.xls')
data = open('plain95.xls', 'rb').read()
assert data.count(b'\x42\x00\x02\x00\xb0\x04') == 1 and data.count(b'Cafe Olund') == 2  # the text and a formula's
data = data.replace(b'\x42\x00\x02\x00\xb0\x04', b'\x42\x00\x02\x00\xe4\x04')
data = data.replace(b'Cafe Olund', 'Café Ølund'.encode('cp1252'))
open('cp1252.xls', 'wb').write(data)
expected['cp1252.xls'] = cells_of('cp1252.xls')
assert xlrd.open_workbook('cp1252.xls').biff_version in (50, 70)

# Compound files whose last sector is cut short: the zero bytes at their end taken off.
subprocess.run(['soffice', '-env:UserInstallation=file://' + os.getcwd() + '/profile', '--headless',
                '--convert-to', 'xls:MS Excel 97', '--outdir', 'lo', 'source.xls'], check=True, env=env,
               capture_output=True)
for name, source in (('short-xlwt.xls', 'source.xls'), ('short-lo.xls', 'lo/source.xls')):
    data = open(source, 'rb').read()
    assert len(data) % 512 == 0 and data.endswith(b'\0\0\0\0')
    open(name, 'wb').write(data.rstrip(b'\0'))
    assert os.path.getsize(name) % 512 != 0
    expected[name] = cells_of(source)

json.dump(expected, open('expected.json', 'w'), ensure_ascii=False)
)PY";

// Each record is a little-endian type, a length and the data. Version 2 has a shorter BOF and
// three attribute bytes in the cell where the later two have two bytes. The xlrd assert proves
// that each file is recognised as its version, so a refusal by the reader is about age and not
// about a malformed fixture.
constexpr const char* kMakeOldBooks = R"PY(
import struct, xlrd
# Excel 2.x, 3.0 and 4.0 worksheets: bare record streams, a BOF, one number and an EOF.
def rec(t, d): return struct.pack('<HH', t, len(d)) + d
for v, bof, number in ((2, 0x0009, 0x0003), (3, 0x0209, 0x0203), (4, 0x0409, 0x0203)):
    head = struct.pack('<HH', 2, 0x10) if v == 2 else struct.pack('<HHH', 0, 0x10, 0)
    cell = struct.pack('<HH', 0, 0) + (b'\0\0\0' if v == 2 else b'\0\0') + struct.pack('<d', 41.5)
    open(f'excel{v}.xls', 'wb').write(rec(bof, head) + rec(number, cell) + rec(0x000A, b''))
    assert xlrd.open_workbook(f'excel{v}.xls').biff_version == v * 10
)PY";

class XlsVersions : public FixtureFolderTest {};

TEST_F(XlsVersions, OlderAndCutShortWorkbooksRead) {
  python(kMakeBooks);
  // Holds three files: cp1252.xls, short-xlwt.xls and short-lo.xls. The Gnumeric file has no entry
  // and is checked by hand below.
  const auto expected = nlohmann::json::parse(read_text(dir() / "expected.json"));
  // Read as xlrd reads them: names, positions, texts, numbers, dates, booleans, formula results.
  for (const auto& [file, sheets] : expected.items()) EXPECT_EQ(read_cells(dir() / file), sheets) << file;

  // Gnumeric's own file, which xlrd does not open: its UTF-16 texts read as they were written.
  const auto gnumeric = read_cells(dir() / "gnumeric95.xls");
  // An error would be an object, and indexing a const object by number throws, so the test stops
  // here and prints what came back.
  ASSERT_TRUE(gnumeric.is_array()) << gnumeric.dump();
  EXPECT_EQ(gnumeric[0]["name"], "Harbour");
  EXPECT_EQ(gnumeric[1]["name"], "Tides");
  const auto& cells = gnumeric[0]["cells"];
  // Row and column count from 0, as in the script's write calls, so cell A2 is (1, 0).
  auto has = [&](int row, int column, const std::string& typed) {
    for (const auto& cell : cells)
      if (cell[0] == row && cell[1] == column && cell[2] == typed) return true;
    return false;
  };
  EXPECT_TRUE(has(1, 0, "s:Café Ølund")) << cells.dump();
  // The result of the formula A2&" and "&A3, which joins a text outside ASCII with a plain one.
  EXPECT_TRUE(has(3, 0, "s:Café Ølund and Mary Rose")) << cells.dump();
  // B2+B3 is 1250.5 + -7 = 1243.5.
  EXPECT_TRUE(has(3, 1, "n:1243.5")) << cells.dump();
  // 14 March 1995 as a day serial: 1 January 1995 is 34700, and 31 + 28 + 13 days later is 34772.
  // The "d:" shows that the reader took the cell for a date from its number format.
  EXPECT_TRUE(has(1, 2, "d:34772")) << cells.dump();
}

TEST_F(XlsVersions, ExcelFourAndOlderAreTooOldToRead) {
  python(kMakeOldBooks);
  for (const char* file : {"excel2.xls", "excel3.xls", "excel4.xls"}) {
    // The whole result is compared, so the message must match word for word and be the same for
    // all three versions. A list of sheets, even an empty one, fails.
    EXPECT_EQ(read_cells(dir() / file),
              nlohmann::json({{"error", "Excel 4.0 and older workbooks (BIFF2 to BIFF4) are too old to read"}}))
        << file;
  }
}

}  // namespace
}  // namespace quorla

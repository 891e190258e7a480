// Workbooks as other programs write them, each read through the developer driver and checked
// against LibreOffice's own CSV of the same file: text results of shared formulas in an XLS that
// LibreOffice wrote (and the same records under the older FORMULA id) and of array formulas in
// records written by hand in Excel's order, the character escapes,
// inline strings and row and column styles of XLSX, and compound files whose sector chains loop
// (refused on every road, nothing left behind).
#include <gtest/gtest.h>

#include "data/sheet_drops.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class WorkbookRecords : public SheetDrops {
 protected:
  // LibreOffice's conversion of `file` in the work folder, into the folder `into`.
  void soffice(const std::string& to, const std::string& file, const std::string& into) {
    auto r = sh("cd " + q(dir_) + " && soffice -env:UserInstallation=file://" + (home_.tmp() / "lo").string() +
                " --headless --convert-to " + q(to) + " --outdir " + q(into) + " " + q(file) + " >/dev/null 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

// A compound file's sectors and chains, for the fixtures to read and damage (small files: the FAT
// sectors all listed in the header).
constexpr const char* kCompoundFile = R"(
import struct
class Cfb:
    def __init__(self, name):
        self.name = name
        self.b = bytearray(open(name, 'rb').read())
        self.size = 1 << struct.unpack_from('<H', self.b, 0x1E)[0]
        n = struct.unpack_from('<I', self.b, 0x2C)[0]
        self.fat_sectors = list(struct.unpack_from('<%dI' % n, self.b, 0x4C))
        self.fat = []
        for s in self.fat_sectors:
            self.fat += struct.unpack_from('<%dI' % (self.size // 4), self.b, self.at(s))
        self.dir_start = struct.unpack_from('<I', self.b, 0x30)[0]
        self.minifat_start = struct.unpack_from('<I', self.b, 0x3C)[0]
    def at(self, sector):
        return (sector + 1) * self.size
    def chain(self, start):
        out = [start]
        while self.fat[out[-1]] < 0xFFFFFFFA:
            out.append(self.fat[out[-1]])
        return out
    def stream_start(self, name):
        d = b''.join(bytes(self.b[self.at(s):self.at(s) + self.size]) for s in self.chain(self.dir_start))
        for e in range(0, len(d), 128):
            n = struct.unpack_from('<H', d, e + 0x40)[0]
            if d[e:e + n - 2].decode('utf-16-le') == name:
                return struct.unpack_from('<I', d, e + 0x74)[0]
        raise KeyError(name)
    def minifat(self):
        m = b''.join(bytes(self.b[self.at(s):self.at(s) + self.size]) for s in self.chain(self.minifat_start))
        return list(struct.unpack_from('<%dI' % (len(m) // 4), m))
    def mini_link(self, sector, to):
        per = self.size // 4
        s = self.chain(self.minifat_start)[sector // per]
        struct.pack_into('<I', self.b, self.at(s) + 4 * (sector % per), to)
    def link(self, sector, to):
        struct.pack_into('<I', self.b, self.at(self.fat_sectors[sector // (self.size // 4)]) + 4 * (sector % (self.size // 4)), to)
    def save(self, name):
        open(name, 'wb').write(self.b)
)";

// Both CSV files as lists of records (ours with its byte order mark and CR LF, LibreOffice's without).
constexpr const char* kSameCsv = R"(
import csv, sys
def rows(name):
    with open(name, encoding='utf-8-sig', newline='') as f:
        return [r for r in csv.reader(f)]
)";

TEST_F(WorkbookRecords, XlsTextResultsOfSharedFormulasAreRead) {
  // LibreOffice computes the formulas of an openpyxl workbook (which stores no results) and writes
  // them as shared formulas: FORMULA, SHRFMLA, then the STRING of the text result.
  python(R"(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Words'
for i, w in enumerate(['one', 'two', 'three', 'four', 'five', 'six'] * 50, 1):
    ws.cell(i, 1, w); ws.cell(i, 2, '=A%d' % i); ws.cell(i, 3, '=A%d&"!"' % i); ws.cell(i, 4, '=LEN(A%d)' % i)
wb.save('formulas.xlsx')
)");
  soffice("xls", "formulas.xlsx", ".");
  EXPECT_EQ(python(std::string(kCompoundFile) + R"(
c = Cfb('formulas.xls')
s = b''.join(bytes(c.b[c.at(x):c.at(x) + c.size]) for x in c.chain(c.stream_start('Workbook')))
at, kinds, formulas = 0, [], []
names = {0x0006: 'FORMULA', 0x04BC: 'SHRFMLA', 0x0207: 'STRING'}
while at + 4 <= len(s):
    t, n = struct.unpack_from('<HH', s, at)
    if t in names: kinds.append(names[t])
    if t == 0x0006: formulas.append(at)
    if t == 0x000A and kinds: break
    at += 4 + n
print(' '.join(kinds[:3]), kinds.count('SHRFMLA') > 0)
# The same workbook with every FORMULA under the id 0x0406.
chain = c.chain(c.stream_start('Workbook'))
for f in formulas:
    sector, offset = chain[(f + 1) // c.size], (f + 1) % c.size
    c.b[c.at(sector) + offset] = 0x04
c.save('formulas4.xls')
)"),
            "FORMULA SHRFMLA STRING True\n");
  for (const char* name : {"formulas.xls", "formulas4.xls"}) {
    const std::string stem = fs::path(name).stem().string();
    soffice("csv", name, "lo");
    const fs::path ours = converted("CSV", dir_ / name);
    EXPECT_EQ(python(std::string(kSameCsv) + "a, b = rows('" + ours.filename().string() + "'), rows('lo/" + stem +
                     ".csv')\nprint(a == b, len(a), a[0], a[-1])"),
              "True 300 ['one', 'one', 'one!', '3'] ['six', 'six', 'six!', '3']\n")
        << name;
  }
}

TEST_F(WorkbookRecords, XlsTextResultsOfArrayFormulasAreRead) {
  // A BIFF8 workbook written record by record, as Excel writes array formulas: each cell of column
  // A a one-cell array formula {="wordN"} (FORMULA, its ARRAY, then the STRING of the text result),
  // column B a plain formula ="WORDN" (FORMULA, STRING), in a compound file made by xlwt's writer.
  python(R"(
import struct
from xlwt.CompoundDoc import XlsDoc
def rec(t, d=b''): return struct.pack('<HH', t, len(d)) + d
def text(s): return struct.pack('<HB', len(s), 0) + s.encode('latin-1')  # XLUnicodeString, 8-bit
def t_str(s): return bytes([0x17, len(s), 0]) + s.encode('latin-1')     # the formula ="s"
def formula(r, c, rgce):  # a text result: its value in the STRING record that follows
    return rec(0x0006, struct.pack('<HHH', r, c, 15) + b'\0' * 6 + b'\xff\xff' + struct.pack('<HIH', 0, 0, len(rgce)) + rgce)
words = ['word%d' % i for i in range(1, 41)]
sheet = rec(0x0809, struct.pack('<HHHHII', 0x0600, 0x0010, 0x0DBB, 0x07CC, 0, 6))
sheet += rec(0x0200, struct.pack('<IIHHH', 0, len(words), 0, 2, 0))
for r, w in enumerate(words):
    sheet += formula(r, 0, bytes([0x01]) + struct.pack('<HH', r, 0))  # tExp: the array at this cell
    sheet += rec(0x0221, struct.pack('<HHBBHIH', r, r, 0, 0, 0, 0, 3 + len(w)) + t_str(w))
    sheet += rec(0x0207, text(w))
    sheet += formula(r, 1, t_str(w.upper())) + rec(0x0207, text(w.upper()))
sheet += rec(0x000A)
def book_globals(offset):
    g = rec(0x0809, struct.pack('<HHHHII', 0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 6)) + rec(0x0042, struct.pack('<H', 1200))
    for i in range(16):
        g += rec(0x00E0, struct.pack('<HHHBBBBIIH', 0, 0, 0xFFF5 if i < 15 else 1, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    return g + rec(0x0085, struct.pack('<IBB', offset, 0, 0) + bytes([6, 0]) + b'Arrays') + rec(0x000A)
XlsDoc().save('arrays.xls', book_globals(len(book_globals(0))) + sheet)
)");
  soffice("csv", "arrays.xls", "lo");
  const fs::path ours = converted("CSV", dir_ / "arrays.xls");
  EXPECT_EQ(python(std::string(kSameCsv) + "import xlrd\ns = xlrd.open_workbook('arrays.xls').sheet_by_index(0)\n"
                   "a, b = rows('" + ours.filename().string() + "'), rows('lo/arrays.csv')\n"
                   "print(a == b == [s.row_values(r) for r in range(s.nrows)], len(a), a[0], a[-1])"),
            "True 40 ['word1', 'WORD1'] ['word40', 'WORD40']\n");
}

TEST_F(WorkbookRecords, XlsxEscapesInlineStringsAndStylesReadAsLibreOfficeReadsThem) {
  // A hand-written package: shared, inline and formula strings with _xHHHH_ escapes (the escaped
  // escape kept literally), an inline string whose text is in v, a sheet named with an escape, and
  // dates styled only by their column (as Gnumeric writes them) or by their row.
  python(R"(
import zipfile
M = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile('escapes.xlsx', 'w') as z:
    z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
    z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="' + R + '/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', '<workbook ' + M + ' xmlns:r="' + R + '"><sheets><sheet name="Q_x0031_" sheetId="1" r:id="r1"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="' + R + '/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="r2" Type="' + R + '/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="r3" Type="' + R + '/styles" Target="styles.xml"/></Relationships>')
    z.writestr('xl/styles.xml', '<styleSheet ' + M + '><fonts count="1"><font/></fonts><fills count="1"><fill/></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>')
    z.writestr('xl/sharedStrings.xml', '<sst ' + M + '><si><t>cr_x000d_here</t></si><si><t>tab_x0009_x</t></si><si><t>lit_x005F_x000D_</t></si><si><r><t>run_x000A_</t></r><r><t>two</t></r></si><si><t>e_x00e9_ pair_xD83D__xDE00_ bad_x12G4_ lone_xD800_</t></si></sst>')
    z.writestr('xl/worksheets/sheet1.xml', '<worksheet ' + M + '><cols><col min="3" max="3" width="12" style="1" customWidth="1"/></cols><sheetData>'
        '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1"><v>42569</v></c></row>'
        '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" t="s"><v>3</v></c><c r="C2" s="0"><v>42569</v></c></row>'
        '<row r="3" s="1" customFormat="1"><c r="A3"><v>42570</v></c><c r="C3"><v>42571</v></c></row>'
        '<row r="4"><c r="A4" t="inlineStr"><is><t>in_x0041_</t></is></c><c r="B4" t="inlineStr"><v>in v</v></c><c r="C4" t="str"><v>f_x0042_</v></c><c r="D4" t="s"><v>4</v></c></row>'
        '</sheetData></worksheet>')
)");
  soffice("csv", "escapes.xlsx", "lo");
  const fs::path ours = converted("CSV", dir_ / "escapes.xlsx");
  // The first three rows as LibreOffice reads them (it shows its dates in the en-US short form);
  // the fourth holds what LibreOffice leaves undecoded or unread (escapes of printable characters,
  // and escapes anywhere but in shared strings, an inline string in v).
  EXPECT_EQ(python(std::string(kSameCsv) + R"(
import datetime
a, b = rows(')" + ours.filename().string() + R"('), rows('lo/escapes.csv')
def iso(t):
    try: return datetime.datetime.strptime(t, '%m/%d/%Y').strftime('%Y-%m-%d')
    except ValueError: return t
print(a[:3] == [[iso(t) for t in r] for r in b[:3]])
for r in a: print(r)
)"),
            "True\n"
            "['cr\\rhere', 'tab\\tx', '2016-07-18', '']\n"
            "['lit_x000D_', 'run\\ntwo', '42569', '']\n"
            "['2016-07-19', '', '2016-07-20', '']\n"
            "['inA', 'in v', 'fB', 'eé pair😀 bad_x12G4_ lone\uFFFD']\n");
  // The sheet's name, decoded, reaches the workbook written from it.
  converted("XLSX", dir_ / "escapes.xlsx");
  EXPECT_EQ(python("import openpyxl\nprint(openpyxl.load_workbook('escapes (2).xlsx').sheetnames)"), "['Q1']\n");
}

TEST_F(WorkbookRecords, LoopingSectorChainsAreBrokenOnEveryRoad) {
  // An 800-row workbook that LibreOffice wrote as XLS, then damaged four ways: a FAT link in the
  // middle of the Workbook stream pointing back, the directory's last sector pointing to itself, the
  // mini FAT's sector chain pointing to itself, and a FAT sector listed twice; and a workbook of a
  // few rows, whose Workbook stream lies in the mini stream, with its mini FAT chain looping.
  python(std::string(kCompoundFile) + R"(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Rows'
ws.append(['n', 'name', 'value'])
for i in range(1, 800): ws.append([i, 'row %d' % i, i * 1.5])
wb.save('rows.xlsx')
wb = openpyxl.Workbook(); ws = wb.active
for i in range(1, 6): ws.append([i, 'short %d' % i])
wb.save('short.xlsx')
)");
  soffice("xls", "rows.xlsx", ".");
  soffice("xls", "short.xlsx", ".");
  EXPECT_EQ(python(std::string(kCompoundFile) + R"(
c = Cfb('rows.xls')
chain = c.chain(c.stream_start('Workbook'))
c.link(chain[len(chain) * 3 // 4], chain[len(chain) // 3])
c.save('loop.xls')
c = Cfb('rows.xls')
d = c.chain(c.dir_start)
c.link(d[-1], d[-1])
c.save('dirloop.xls')
c = Cfb('rows.xls')
m = c.chain(c.minifat_start) if c.minifat_start < 0xFFFFFFFA else []
if m: c.link(m[-1], m[0])
c.save('miniloop.xls')
c = Cfb('rows.xls')
if len(c.fat_sectors) == 1:
    struct.pack_into('<I', c.b, 0x2C, 2)
    struct.pack_into('<I', c.b, 0x50, c.fat_sectors[0])
else:
    struct.pack_into('<I', c.b, 0x50, c.fat_sectors[0])
c.save('fattwice.xls')
c = Cfb('short.xls')
start, mini = c.stream_start('Workbook'), c.minifat()
walk = [start]
while mini[walk[-1]] < 0xFFFFFFFA: walk.append(mini[walk[-1]])
c.mini_link(walk[len(walk) * 3 // 4], walk[len(walk) // 3])
c.save('shortloop.xls')
print(len(chain) > 40, len(m) > 0, len(walk) > 8)
)"),
            "True True True\n");
  // The file itself converts whole, as LibreOffice reads it.
  soffice("csv", "rows.xls", "lo");
  const fs::path whole = converted("CSV", dir_ / "rows.xls");
  EXPECT_EQ(python(std::string(kSameCsv) + "a = rows('" + whole.filename().string() +
                   "')\nprint(a == rows('lo/rows.csv'), len(a))"),
            "True 800\n");
  fs::remove(whole);
  const std::pair<const char*, const char*> damaged[] = {
      {"loop.xls", "the sector chain of the Workbook stream visits sector "},
      {"dirloop.xls", "the sector chain of the directory visits sector "},
      {"miniloop.xls", "the sector chain of the mini FAT visits sector "},
      {"fattwice.xls", "the FAT lists sector "},
      {"shortloop.xls", "the sector chain of the Workbook stream visits sector "},
  };
  for (const auto& [file, reason] : damaged) {
    for (const char* target : {"CSV", "XLSX", "ODS", "PDF"}) {
      const std::string said = refused(target, dir_ / file);
      EXPECT_EQ(said.rfind(std::string("This spreadsheet could not be read.\ncompound file: ") + reason, 0), 0u)
          << file << " " << target << ": " << said;
    }
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"dirloop.xls", "fattwice.xls", "lo", "loop.xls", "miniloop.xls",
                                                     "rows.xls", "rows.xlsx", "short.xls", "short.xlsx",
                                                     "shortloop.xls"}));
}

}  // namespace
}  // namespace quorla

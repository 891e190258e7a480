// The office road of documents and sheets to PDF: LibreOffice's PDF is saved only when it holds what
// our own reader finds it was asked to print (real LibreOffice on files of each kind that once made
// a false alarm and on the small and larger files it loses part of, then a stand-in that answers
// with a PDF of the test's), a workbook goes to LibreOffice by what it prints, and files encrypted
// with the default password go to LibreOffice, which opens them, while a real password is refused
// before it starts.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "core/office/fake_office.h"
#include "core/office/office.h"
#include "doc/convert.h"
#include "doc/typeset.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

constexpr const char* kOwnRoadWriter = "LibreOffice Writer left out most of the text, so Quorla made this PDF itself.";
constexpr const char* kOwnRoadCalc = "LibreOffice Calc left out most of the cells, so Quorla made this PDF itself.";
constexpr const char* kOwnRoad = "Quorla made this PDF itself";

// Distinct words whose first four letters differ (a sheet's cells are looked for by those): the
// fixtures' only vocabulary, WORDS[i] in the scripts.
constexpr const char* kWords = R"PY(
SYL = ['ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'to', 'vi', 'be', 'do', 'fu', 'ga', 'hi', 'jo', 'ku', 'le', 'mo', 'nu', 'pi', 're']
WORDS = [(SYL[i % 20] + SYL[i // 20 % 20] + 'ster').capitalize() for i in range(400)]
)PY";

// Six rows of four cells each: LibreOffice keeps only the first cell of each row of the first
// table (its rows define one cell boundary for four cells) and no cell of the nested one (its
// inner rows lack their properties).
constexpr const char* kTables = R"PY(
def rtf_rows(cells):
    return ''.join('\\trowd\\cellx2000 ' + ''.join(w + '\\cell ' for w in cells[r:r + 4]) + '\\row\n' for r in range(0, 24, 4))
def nested_rows(cells):
    return ''.join('\\pard\\intbl\\itap2 ' + cells[r] + '\\nestcell ' + cells[r + 1] + '\\nestcell'
                   '{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}\\intbl ' + cells[r + 2] + '\\cell ' +
                   cells[r + 3] + '\\cell\\row\n' for r in range(0, 24, 4))
open('table.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n' + rtf_rows(WORDS[:24]) + '\\pard after\\par}')
open('nested.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n' + nested_rows(WORDS[:24]) + '\\pard after\\par}')
)PY";

class OfficeRoad : public FixtureFolderTest {
 protected:
  DriverRun drop_run(const std::string& args) { return run_driver(home, args); }
  nlohmann::json drop(const std::string& args) {
    auto run = drop_run(args);
    auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << run.out << run.err;
    return result;
  }
  std::string pdf_text(const fs::path& pdf) { return shell("pdftotext " + q(pdf) + " -").out; }
  std::string producer(const fs::path& pdf) { return shell("pdfinfo " + q(pdf) + " | sed -n 's/^Producer: *//p'").out; }
  // The "office_check" record of a drop's log, or null.
  static nlohmann::json check_record(const std::string& log) {
    std::size_t at = 0;
    for (std::size_t nl; (nl = log.find('\n', at)) != std::string::npos || at < log.size(); at = nl + 1) {
      if (nl == std::string::npos) nl = log.size();
      auto record = nlohmann::json::parse(log.substr(at, nl - at), nullptr, false);
      if (record.is_object() && record.value("ev", "") == "office_check") return record;
      if (nl == log.size()) break;
    }
    return nullptr;
  }
  // A one-page PDF holding `words` (none: a blank page), written by Ghostscript.
  fs::path stand_in_pdf(const std::string& name, const std::vector<std::string>& words) {
    std::string ps = "%!PS\n/Helvetica findfont 10 scalefont setfont\n";
    int y = 760;
    for (const auto& w : words) ps += fmt::format("72 {} moveto ({}) show\n", y -= 12, w);
    ps += "showpage\n";
    write_text(dir() / (name + ".ps"), ps);
    run(fmt::format("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile={}.pdf {}.ps", name, name));
    return dir() / (name + ".pdf");
  }
  // The words of kWords from `first`, `n` of them, as the fixtures' WORDS hold them.
  static std::vector<std::string> words(std::size_t first, std::size_t n) {
    static const char* kSyl[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "be", "do",
                                 "fu", "ga", "hi", "jo", "ku", "le", "mo", "nu", "pi", "re"};
    std::vector<std::string> out;
    for (std::size_t i = first; i < first + n; ++i) {
      std::string w = std::string(kSyl[i % 20]) + kSyl[i / 20 % 20] + "ster";
      w[0] = static_cast<char>(w[0] - 'a' + 'A');
      out.push_back(w);
    }
    return out;
  }
};

// Small files of the kinds LibreOffice loses part of: an RTF table whose rows each declare one
// cell boundary for four cells (LibreOffice keeps each row's first cell), one nested with its
// levels skipping one (no text at all), workbooks whose sheet part is named by a relationship in
// another case or through "./" (a blank page), datetimes in a column too narrow for them ("###"),
// and formulas LibreOffice works out again as #VALUE! (an ODS another program wrote, with the
// values it stored: a sum over a range times a number, which needs array evaluation).
constexpr const char* kSmallFiles = R"PY(
import docx, openpyxl, datetime, zipfile
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableRow, TableCell
from odf.text import P
open('small-table.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n'
    '\\trowd\\cellx2000 A\\cell B\\cell C\\cell D\\cell\\row\n\\trowd\\cellx2000 E\\cell F\\cell G\\cell H\\cell\\row\n\\pard\\par}')
open('small-nested.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n'
    '\\pard\\intbl\\itap3 Inner alpha one\\nestcell Inner beta two\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}\n'
    '\\pard\\intbl\\itap1 Outer gamma\\cell Outer delta epsilon\\cell\\trowd\\cellx3000\\cellx6000\\row\n\\pard\\par}')
d = docx.Document(); d.add_heading('Harbour', 0); d.save('title.docx')
def relinked(name, target):
    with zipfile.ZipFile(name) as z: parts = {n: z.read(n) for n in z.namelist()}
    rels = 'xl/_rels/workbook.xml.rels'
    assert b'worksheets/sheet1.xml' in parts[rels]
    parts[rels] = parts[rels].replace(b'worksheets/sheet1.xml', target)
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for n, v in parts.items(): z.writestr(n, v)
wb = openpyxl.Workbook(); ws = wb.active
for i in range(10): ws.append([3 * i + 7])
wb.save('ten.xlsx'); relinked('ten.xlsx', b'Worksheets/Sheet1.xml')
wb = openpyxl.Workbook(); wb.active['A1'] = 'v1'; wb.save('v1.xlsx'); relinked('v1.xlsx', b'./worksheets/sheet1.xml')
wb = openpyxl.Workbook(); ws = wb.active
for i in range(4): ws.append([datetime.datetime(2023, 3, 15 + i, 10, 30)])
wb.save('dates.xlsx')
# Numbers under a format that shows nothing of them: LibreOffice rightly prints a blank page.
wb = openpyxl.Workbook(); ws = wb.active
for i in range(5): ws.append([100 + i]); ws.cell(row=i + 1, column=1).number_format = ';;;'
wb.save('hidden-numbers.xlsx')
def cell(value=None, formula=None, text=None):
    c = TableCell(valuetype='string') if value is None else TableCell(valuetype='float', value=value, formula=formula) if formula else TableCell(valuetype='float', value=value)
    c.addElement(P(text=text if text is not None else str(value)))
    return c
def table(name, rows):
    t = Table(name=name)
    for cells in rows:
        r = TableRow()
        for c in cells: r.addElement(c)
        t.addElement(r)
    return t
doc = OpenDocumentSpreadsheet()
doc.spreadsheet.addElement(table('Data', [[cell(410)], [cell(520)], [cell(630)]]))
doc.spreadsheet.addElement(table('Sums', [[cell(text='Totals')], [], [], []] +
    [[TableCell(), cell(v, 'of:=SUM([$Data.A1:.A3]*%s)' % k)] for k, v in ((1, 1560), (2, 3120), ('0.5', 780), (3, 4680))]))
doc.save('sums.ods')
doc = OpenDocumentSpreadsheet()
doc.spreadsheet.addElement(table('Sheet1', [[cell(101 + i)] for i in range(8)] +
    [[cell(v, 'of:=SUM([.A1:.A3]*%d)' % k)] for k, v in ((1, 306), (2, 612))]))
doc.save('two-errors.ods')
# Random numbers, which LibreOffice draws afresh: other decimals where ours were.
doc = OpenDocumentSpreadsheet()
doc.spreadsheet.addElement(table('Draws', [[cell(text='Draws')]] +
    [[cell(v, 'of:=RAND()')] for v in (0.7915585803, 0.5638904996, 0.3308206427, 0.925901059, 0.4838099307)]))
doc.save('random.ods')
)PY";

// What LibreOffice is asked to print, and nothing else, is looked for in its PDF, in small files
// too: each cause of a false alarm, in files made by python-docx, openpyxl, odfpy and LibreOffice
// itself, keeps real LibreOffice's PDF, and so do a one-word title, numbers under a format that
// shows nothing of them, random numbers LibreOffice draws afresh, and a sheet of which LibreOffice
// shows a few numbers as #VALUE!; what LibreOffice leaves out, or shows as "###" or "#VALUE!",
// falls back to our own road, which holds it, and the log names what was missing. Then a stand-in
// LibreOffice answering with a PDF of the test's: a blank page, part of the words, "###" for
// numbers, or one digit, falls back; a PDF holding what it was asked to print, in its own number
// formats, or with a few "###" among them, is saved as it is.
TEST_F(OfficeRoad, LibreOfficesPdfIsJudgedByWhatItWasAskedToPrint) {
  python(std::string(kWords) + kTables + kSmallFiles + R"PY(
import docx, openpyxl, struct, zipfile, zlib
from docx.oxml.ns import qn
def png(w, h):
    raw = b''.join(b'\0' + b'\x80\x40\x20' * w for _ in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
open('pic.png', 'wb').write(png(40, 30))
def describe(d, texts):
    for el, text in zip(d.element.body.iter(qn('wp:docPr')), texts): el.set('descr', text)
# Picture descriptions are not printed: a few words beside one long description, and pictures alone.
d = docx.Document(); d.add_paragraph('An image:'); d.add_picture('pic.png')
describe(d, ['A lighthouse on a rocky shore at dusk, waves breaking over the harbour wall'])
d.save('image.docx')
d = docx.Document(); d.add_paragraph(' '.join(WORDS[:25]))
for i in range(4): d.add_picture('pic.png')
describe(d, [' '.join(WORDS[100 + 20 * i:120 + 20 * i]) for i in range(4)])
d.save('described.docx')
d = docx.Document()
for i in range(10): d.add_picture('pic.png')
describe(d, [' '.join(WORDS[200 + 5 * i:205 + 5 * i]) for i in range(10)])
d.save('pictures.docx')
# Hidden rows, hidden columns, a hidden sheet: 30 cells shown of 150, 60 of 300.
wb = openpyxl.Workbook(); ws = wb.active
for r in range(50): ws.append(WORDS[3 * r:3 * r + 3])
for r in range(11, 51): ws.row_dimensions[r].hidden = True
h = wb.create_sheet('Hidden'); h.sheet_state = 'hidden'
for r in range(40): h.append([WORDS[200 + r]])
wb.save('hidden-rows.xlsx')
wb = openpyxl.Workbook(); ws = wb.active
for r in range(30): ws.append(WORDS[10 * r:10 * r + 10])
for c in 'CDEFGHIJ': ws.column_dimensions[c].hidden = True
wb.save('hidden-columns.xlsx')
# A print area of 30 cells in a sheet of 240.
wb = openpyxl.Workbook(); ws = wb.active
for r in range(40): ws.append(WORDS[6 * r:6 * r + 6])
ws.print_area = 'A1:C10'
wb.save('print-area.xlsx')
# Texts wider than their columns, cut at the edge by the next column.
wb = openpyxl.Workbook(); ws = wb.active
for r in range(60): ws.append([WORDS[r] + WORDS[r + 1] + ' of the harbour', WORDS[r + 100] + WORDS[r + 101], r])
ws.column_dimensions['A'].width = 5; ws.column_dimensions['B'].width = 4
wb.save('long-text.xlsx')
# Values kept under merged cells (as some writers leave them): only each range's first cell shows.
wb = openpyxl.Workbook(); ws = wb.active
for r in range(30): ws.append(WORDS[4 * r:4 * r + 4])
ws.column_dimensions['A'].width = 40
wb.save('plain.xlsx')
with zipfile.ZipFile('plain.xlsx') as z: parts = {n: z.read(n) for n in z.namelist()}
merges = ''.join(f'<mergeCell ref="A{r}:D{r}"/>' for r in range(1, 31))
parts['xl/worksheets/sheet1.xml'] = parts['xl/worksheets/sheet1.xml'].replace(
    b'</sheetData>', b'</sheetData><mergeCells count="30">' + merges.encode() + b'</mergeCells>')
with zipfile.ZipFile('merged.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    for n, v in parts.items(): z.writestr(n, v)
# For the stand-in: a sheet of words, one of eight words, one of numbers.
wb = openpyxl.Workbook(); ws = wb.active
for r in range(6): ws.append(WORDS[4 * r:4 * r + 4])
wb.save('book.xlsx')
wb = openpyxl.Workbook(); ws = wb.active
for r in range(2): ws.append(WORDS[4 * r:4 * r + 4])
wb.save('small.xlsx')
wb = openpyxl.Workbook(); ws = wb.active
for r in range(10): ws.append([1.5 + r, 2 * r, 3 * r])
wb.save('numbers.xlsx')
)PY");
  // The same workbooks as LibreOffice writes them in XLS (a NAME record for the print area, ROW and
  // COLINFO records, MERGEDCELLS), and one as Gnumeric writes it, with a print area of #REF!.
  run("soffice -env:UserInstallation=file://" + dir().string() +
      "/lo-profile --headless --convert-to xls hidden-rows.xlsx hidden-columns.xlsx print-area.xlsx long-text.xlsx "
      "merged.xlsx >/dev/null 2>&1");
  run("ssconvert --export-type=Gnumeric_Excel:excel_biff7 plain.xlsx gnumeric.xls >/dev/null 2>&1");

  // The stand-in's answers.
  std::vector<std::string> all = words(0, 24);
  all.push_back("after");
  std::vector<std::string> firsts;
  for (std::size_t r = 0; r < 24; r += 4) firsts.push_back(all[r]);
  firsts.push_back("after");
  std::vector<std::string> formatted, hashes = {"1.50", "2.50", "###", "###", "###", "###"}, few_hashes;
  for (int r = 0; r < 10; ++r) {
    const std::string row = fmt::format("{:.2f} {:.2f} {:.2f}", 1.5 + r, 2.0 * r, 3.0 * r);
    formatted.push_back(row);
    few_hashes.push_back(r < 8 ? row : "### ### ###");
  }
  const fs::path part = stand_in_pdf("part", firsts), whole = stand_in_pdf("whole", all), blank = stand_in_pdf("blank", {}),
                 digits = stand_in_pdf("digits", {"1.50", "2", "3"}), as_formatted = stand_in_pdf("formatted", formatted),
                 mostly_hashes = stand_in_pdf("hashes", hashes), a_few_hashes = stand_in_pdf("few-hashes", few_hashes);

  const std::vector<std::string> letters = {"A", "B", "C", "D", "E", "F", "G", "H"};
  const std::vector<std::string> first_words = words(0, 24);
  struct Case {
    const char* file;
    fs::path answer;   // the stand-in's PDF, or none: real LibreOffice
    const char* note;  // our road's note, or "" when LibreOffice's PDF is saved
    std::vector<std::string> ours = {};  // what our PDF holds
    const char* missing = "";            // one of what the log names as missing
  };
  const Case cases[] = {
      {"image.docx", {}, ""},
      {"described.docx", {}, ""},
      {"pictures.docx", {}, ""},
      {"title.docx", {}, ""},
      {"hidden-rows.xlsx", {}, ""},
      {"hidden-rows.xls", {}, ""},
      {"hidden-columns.xlsx", {}, ""},
      {"hidden-columns.xls", {}, ""},
      {"print-area.xlsx", {}, ""},
      {"print-area.xls", {}, ""},
      {"long-text.xlsx", {}, ""},
      {"long-text.xls", {}, ""},
      {"merged.xlsx", {}, ""},
      {"merged.xls", {}, ""},
      {"gnumeric.xls", {}, ""},
      {"two-errors.ods", {}, ""},
      {"hidden-numbers.xlsx", {}, ""},
      {"random.ods", {}, ""},
      {"table.rtf", {}, kOwnRoadWriter, first_words, "lokaster"},
      {"nested.rtf", {}, kOwnRoadWriter, first_words, "lokaster"},
      {"small-table.rtf", {}, kOwnRoadWriter, letters, "b"},
      {"small-nested.rtf", {}, kOwnRoadWriter, {"alpha", "beta", "gamma", "epsilon"}, "gamma"},
      {"ten.xlsx", {}, kOwnRoadCalc, {"7", "10", "34"}, "Sheet: 34"},
      {"v1.xlsx", {}, kOwnRoadCalc, {"v1"}, "Sheet: v1"},
      {"dates.xlsx", {}, kOwnRoadCalc, {"2023-03-15 10:30", "2023-03-18 10:30"}, "Sheet: 2023-03-16 10:30"},
      {"sums.ods", {}, kOwnRoadCalc, {"1560", "4680"}, "Sums: 3120"},
      // The stand-in from here on.
      {"table.rtf", part, kOwnRoadWriter, first_words, "lokaster"},
      {"table.rtf", blank, kOwnRoadWriter, first_words, "lokaster"},
      {"table.rtf", whole, ""},
      {"small-table.rtf", blank, kOwnRoadWriter, letters, "a"},
      {"book.xlsx", blank, kOwnRoadCalc, first_words},
      {"book.xlsx", part, kOwnRoadCalc, first_words},
      {"book.xlsx", whole, ""},
      {"small.xlsx", blank, kOwnRoadCalc, words(0, 8), "Sheet: kaka"},
      {"numbers.xlsx", blank, kOwnRoadCalc, {"1.5", "10.5", "27"}, "Sheet: 1.5"},
      {"numbers.xlsx", digits, kOwnRoadCalc, {"1.5", "10.5", "27"}, "Sheet: 10.5"},
      {"numbers.xlsx", mostly_hashes, kOwnRoadCalc, {"1.5", "10.5", "27"}, "Sheet: 10.5"},
      {"numbers.xlsx", as_formatted, ""},
      {"numbers.xlsx", a_few_hashes, ""},
  };
  std::optional<FakeOffice> office;
  for (const auto& c : cases) {
    const std::string label = c.answer.empty() ? c.file : fmt::format("{} answered with {}", c.file, c.answer.filename().string());
    if (!c.answer.empty()) {
      if (!office) office.emplace(home);
      office->answer_with(c.answer);
    }
    const fs::path out = dir() / (fs::path(c.file).stem().string() + ".pdf");
    fs::remove(out);
    auto run = drop_run("PDF " + q(dir() / c.file));
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(r.is_object() && r.value("ok", false)) << label << ": " << run.out << run.err;
    ASSERT_EQ(r.value("detail", ""), out.string()) << label;
    const std::string message = r.value("message", "");
    const nlohmann::json check = check_record(run.err);
    if (!*c.note) {
      EXPECT_EQ(message.find(kOwnRoad), std::string::npos) << label << ": " << message << "\n" << check.dump();
      if (c.answer.empty()) EXPECT_EQ(producer(out).rfind("LibreOffice", 0), 0u) << label;
      else EXPECT_TRUE(read_file(out) == read_file(c.answer)) << label << ": not the stand-in's PDF";
      continue;
    }
    EXPECT_NE(message.find(c.note), std::string::npos) << label << ": " << message;
    EXPECT_EQ(producer(out).find("LibreOffice"), std::string::npos) << label;
    const std::string text = pdf_text(out);
    for (const auto& word : c.ours) EXPECT_NE(text.find(word), std::string::npos) << label << ": " << word << " in\n" << text;
    EXPECT_EQ(shell("qpdf --check " + q(out)).status, 0) << label;
    // The log says which of ours LibreOffice's PDF lacked, the first twenty of them.
    ASSERT_TRUE(check.is_object()) << label << ": " << run.err;
    EXPECT_TRUE(check.value("lacks", false)) << label << ": " << check.dump();
    const auto missing = check.value("missing", std::vector<std::string>{});
    const std::size_t lost = check.value("looked_for", 0u) - check.value("found", 0u);
    EXPECT_EQ(missing.size(), std::min<std::size_t>(lost, 20)) << label << ": " << check.dump();
    if (*c.missing) EXPECT_NE(std::find(missing.begin(), missing.end(), c.missing), missing.end()) << label << ": " << check.dump();
  }
}

// A workbook's size for LibreOffice is what it prints: a one-cell print area over a sheet used down
// to its last row goes to LibreOffice, which prints that cell on one page; our own road prints the
// print area too.
TEST_F(OfficeRoad, APrintAreaIsWhatASheetPrints) {
  python(R"PY(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(['Total', 4242])
for r in range(2, 20002): ws.append([r * 3])
ws['A1048576'] = 'end'
ws.print_area = 'A1:B1'
wb.save('total.xlsx')
)PY");
  for (const char* road : {"PDF", "--no-office PDF"}) {
    auto run = drop_run(std::string(road) + " " + q(dir() / "total.xlsx"));
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(r.is_object() && r.value("ok", false)) << road << ": " << run.out << run.err;
    EXPECT_EQ(r.value("message", ""), "Saved total.pdf") << road;
    const fs::path out = r.value("detail", "");
    EXPECT_EQ(producer(out).rfind("LibreOffice", 0) == 0, std::string_view(road) == "PDF") << road;
    EXPECT_EQ(shell("pdfinfo " + q(out) + " | sed -n 's/^Pages: *//p'").out, "1\n") << road;
    const std::string text = pdf_text(out);
    EXPECT_NE(text.find("Total"), std::string::npos) << road << ": " << text;
    EXPECT_NE(text.find("4242"), std::string::npos) << road << ": " << text;
    EXPECT_EQ(text.find("end"), std::string::npos) << road << ": " << text;
    EXPECT_EQ(text.find("60003"), std::string::npos) << road << ": " << text;
    fs::remove(out);
  }
}

// LibreOffice stopped at one of its limits (its time, the memory ceiling of every helper): our own
// road makes the PDF and the result says why, in plain words.
TEST_F(OfficeRoad, LibreOfficeStoppedAtALimitIsNamedInTheResult) {
  python(std::string(kWords) + R"PY(
import docx, openpyxl
d = docx.Document(); d.add_paragraph(' '.join(WORDS[:30])); d.save('report.docx')
wb = openpyxl.Workbook(); ws = wb.active
for r in range(10): ws.append(WORDS[3 * r:3 * r + 3])
wb.save('book.xlsx')
)PY");
  FakeOffice office(home);
  home.set("FAKE_OFFICE_SLEEP", std::string("20"));
  const std::uint8_t installed = installed_office_apps();
  const std::uint64_t ceiling = helper_memory_ceiling();
  set_installed_office_apps(7);
  // Our typesetting helper starts before the ceiling is lowered for the stand-in.
  start_typesetting_helper_early();
  struct Case {
    const char* file;
    const char* mode;
    const char* note;
  };
  const Case cases[] = {
      {"report.docx", "slow", "LibreOffice took too long, so Quorla made this PDF itself."},
      {"book.xlsx", "slow", "LibreOffice took too long, so Quorla made this PDF itself."},
      {"report.docx", "grow", "LibreOffice needed more memory than a conversion may take, so Quorla made this PDF itself."},
      {"book.xlsx", "grow", "LibreOffice needed more memory than a conversion may take, so Quorla made this PDF itself."},
      // Any other failure goes to our own road without a word.
      {"book.xlsx", "nothing", ""},
  };
  for (const auto& c : cases) {
    office.mode(c.mode);
    if (std::string_view(c.mode) == "slow") set_office_clock({{}, std::chrono::seconds(1)});
    set_helper_memory_ceiling(std::string_view(c.mode) == "grow" ? 256 * kMiB : ceiling);
    JobContext job = null_job_context();
    auto r = convert_document(dir() / c.file, "PDF", job);
    set_office_clock({});
    set_helper_memory_ceiling(ceiling);
    ASSERT_TRUE(r) << c.file << " " << c.mode << ": " << r.error();
    EXPECT_EQ(job.note_text(), c.note) << c.file << " " << c.mode;
    EXPECT_EQ(producer(*r).find("LibreOffice"), std::string::npos) << c.file << " " << c.mode;
    EXPECT_NE(pdf_text(*r).find(words(0, 1).front()), std::string::npos) << c.file << " " << c.mode;
    fs::remove(*r);
  }
  set_installed_office_apps(installed);
}

// A workbook whose one shared string holds 1.5 million letters (as _x0042_ escapes, 17 KB on disk)
// is not handed to LibreOffice, which took minutes over it: our own road prints the cell cut, with
// its note, at once.
TEST_F(OfficeRoad, ACellLongerThanACellHoldsStaysWithOurRoad) {
  python(R"PY(
import zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile('long.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="r1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', f'<workbook {ns} xmlns:r="{rel}"><sheets><sheet name="Long" sheetId="1" r:id="r1"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="r1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
               f'<Relationship Id="r2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    z.writestr('xl/worksheets/sheet1.xml', f'<worksheet {ns}><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>'
               '<row r="2"><c r="A2" t="s"><v>1</v></c></row></sheetData></worksheet>')
    z.writestr('xl/sharedStrings.xml', f'<sst {ns}><si><t>' + '_x0042_' * 1500000 + '</t></si><si><t>Second</t></si></sst>')
)PY");
  ASSERT_LT(fs::file_size(dir() / "long.xlsx"), 20'000u);
  FakeOffice office(home);
  auto r = drop("PDF " + q(dir() / "long.xlsx"));
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r.value("message", ""), "Saved long.pdf. One cell is cut to its first 32767 characters.");
  EXPECT_EQ(office.starts(), 0);
  const std::string text = pdf_text(dir() / "long.pdf");
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), 'B')), kSheetCellChars);
  EXPECT_NE(text.find("Second"), std::string::npos);
}

// Files encrypted with the default password go to LibreOffice, which opens them, and its PDF is
// judged as any other's: our own reader reads them from their decrypted package or stream (an empty
// workbook is empty on every road). A password of its own is refused before LibreOffice starts; an
// encryption header that does not hold what its form needs is no password, and the file answers as
// a damaged one, the same on every road.
TEST_F(OfficeRoad, DefaultPasswordFilesAreJudgedAsAnyOther) {
  python(std::string(kWords) + R"PY(
import docx, openpyxl, shutil
d = docx.Document(); d.add_paragraph('The tide tables were printed on Tuesday. ' + ' '.join(WORDS[:30])); d.save('plain.docx')
wb = openpyxl.Workbook(); ws = wb.active
for r in range(10): ws.append(WORDS[3 * r:3 * r + 3])
wb.save('plain.xlsx')
openpyxl.Workbook().save('empty.xlsx')
# Long enough for its Workbook stream to stand in sectors of its own, outside the mini stream.
open('book.csv', 'w').write('\n'.join(','.join(WORDS[3 * r:3 * r + 3]) + ',' + 'harbour ' * 12 for r in range(100)) + '\n')
open('empty.csv', 'w').write('')
)PY");
  const std::string make = "/usr/bin/python3 " + q(std::string(QUORLA_SOURCE_DIR) + "/tests/formats/make_encrypted.py");
  run(make + " package plain.docx default.docx VelvetSweatshop && " + make + " package plain.docx locked.docx secret && " +
      make + " package plain.xlsx default.xlsx VelvetSweatshop && " + make + " package plain.xlsx locked.xlsx secret && " +
      make + " package empty.xlsx empty.xlsx VelvetSweatshop && " +
      make + " uno 'book.csv|default.xls|VelvetSweatshop' 'book.csv|locked.xls|secret' 'empty.csv|empty.xls|VelvetSweatshop'");
  python(R"PY(
import shutil, struct
# A FILEPASS record whose body is cut to the RC4 header's first bytes; an xls under an xlsx name (a
# compound file holding no package); the default-password xls with its Workbook stream's chain
# looping back at its second sector.
data = open('default.xls', 'rb').read()
fat_at = 512 * (struct.unpack('<I', data[0x4C:0x50])[0] + 1)
fat = list(struct.unpack('<128I', data[fat_at:fat_at + 512]))
dir_at = 512 * (struct.unpack('<I', data[0x30:0x34])[0] + 1)
for e in range(4):
    entry = data[dir_at + 128 * e:dir_at + 128 * (e + 1)]
    if entry[:16] == 'Workbook'.encode('utf-16-le'):
        start = struct.unpack('<I', entry[0x74:0x78])[0]
assert fat[start] == start + 1  # the stream's first sectors follow each other
at = 512 * (start + 1)
at += 4 + struct.unpack('<H', data[at + 2:at + 4])[0]  # past the BOF
assert data[at:at + 2] == b'\x2f\x00'
size = struct.unpack('<H', data[at + 2:at + 4])[0]
open('cut-filepass.xls', 'wb').write(data[:at + 2] + struct.pack('<H', 4) + data[at + 4:at + 8] +
                                      b'\x3c\x00' + struct.pack('<H', size - 8) + data[at + 12:])
shutil.copy('default.xls', 'renamed.xlsx')
fat[fat[start]] = fat[start]
open('looped.xls', 'wb').write(data[:fat_at] + struct.pack('<128I', *fat) + data[fat_at + 512:])
)PY");
  // LibreOffice opens each; its PDF is judged by our reading of the decrypted file.
  struct Opened {
    const char* file;
    const char* text;  // in LibreOffice's PDF
  };
  const Opened opened[] = {{"default.docx", "Tuesday"}, {"default.xlsx", "Lokaster"}, {"default.xls", "Lokaster"}};
  for (const auto& c : opened) {
    auto run = drop_run("PDF " + q(dir() / c.file));
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(r.is_object() && r.value("ok", false)) << c.file << ": " << run.out << run.err;
    EXPECT_NE(pdf_text(r.value("detail", "")).find(c.text), std::string::npos) << c.file << ": " << r.dump();
    EXPECT_EQ(producer(r.value("detail", "")).rfind("LibreOffice", 0), 0u) << c.file;
    const nlohmann::json check = check_record(run.err);
    ASSERT_TRUE(check.is_object()) << c.file << ": " << run.err;
    EXPECT_TRUE(check.value("judged", false) && !check.value("lacks", true)) << c.file << ": " << check.dump();
    fs::remove(r.value("detail", ""));
  }
  // Every road answers a file the same, whether LibreOffice is there or not (an empty workbook is
  // written to XLSX and ODS as an empty one, encrypted or not).
  struct Answer {
    const char* file;
    const char* message;  // the first line
    bool every_target;
  };
  const Answer answers[] = {
      {"empty.xlsx", "This spreadsheet is empty.", false},
      {"empty.xls", "This spreadsheet is empty.", false},
      {"locked.xlsx", "This workbook has a password.", true},
      {"locked.xls", "This workbook has a password.", true},
      {"cut-filepass.xls", "This spreadsheet could not be read.", true},
      {"renamed.xlsx", "This spreadsheet could not be read.", true},
      {"looped.xls", "This spreadsheet could not be read.", true},
  };
  for (const auto& c : answers) {
    for (const char* road : {"PDF", "--no-office PDF", "CSV", "TSV", "XLSX", "ODS"}) {
      if (!c.every_target && (std::string_view(road) == "XLSX" || std::string_view(road) == "ODS")) continue;
      auto r = drop(std::string(road) + " " + q(dir() / c.file));
      EXPECT_EQ(r.value("message", ""), c.message) << c.file << " to " << road << ": " << r.dump();
    }
  }
  // Word files the same: locked on every road, damaged on every road (an xls under a docx name holds
  // no package), and one the default password opens read by our own roads as by LibreOffice.
  fs::copy_file(dir() / "default.xls", dir() / "renamed.docx");
  const Answer documents[] = {
      {"locked.docx", "This file has a password.", true},
      {"renamed.docx", "This Word file could not be read.", true},
  };
  for (const auto& c : documents) {
    for (const char* road : {"PDF", "--no-office PDF", "TXT", "MD", "HTML"}) {
      auto r = drop(std::string(road) + " " + q(dir() / c.file));
      EXPECT_EQ(r.value("message", ""), c.message) << c.file << " to " << road << ": " << r.dump();
    }
  }
  // Our own roads read default-password files too.
  EXPECT_EQ(drop("CSV " + q(dir() / "default.xls")).value("ok", false), true);
  auto text = drop("TXT " + q(dir() / "default.docx"));
  ASSERT_TRUE(text.value("ok", false)) << text.dump();
  EXPECT_NE(read_text(text.value("detail", "")).find("The tide tables were printed on Tuesday."), std::string::npos);
  fs::remove(text.value("detail", ""));

  // The check runs on this road too: a blank PDF of a default-password file falls back.
  FakeOffice office(home);
  office.answer_with(stand_in_pdf("blank", {}));
  const std::pair<const char*, const char*> fallbacks[] = {{"default.docx", kOwnRoadWriter},
                                                           {"default.xlsx", kOwnRoadCalc},
                                                           {"default.xls", kOwnRoadCalc}};
  for (const auto& [file, note] : fallbacks) {
    auto r = drop("PDF " + q(dir() / file));
    ASSERT_EQ(r.value("ok", false), true) << file << ": " << r.dump();
    EXPECT_NE(r.value("message", "").find(note), std::string::npos) << file << ": " << r.dump();
    EXPECT_NE(pdf_text(r.value("detail", "")).find("Lokaster"), std::string::npos) << file;
    fs::remove(r.value("detail", ""));
  }
  const int before = office.starts();
  for (const char* file : {"locked.docx", "locked.xlsx", "locked.xls"}) {
    auto r = drop("PDF " + q(dir() / file));
    EXPECT_NE(r.value("message", "").find("has a password."), std::string::npos) << file << ": " << r.dump();
  }
  EXPECT_EQ(office.starts(), before);
}

}  // namespace
}  // namespace quorla

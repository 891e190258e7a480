// The office road of documents and sheets to PDF: LibreOffice's PDF is saved only when it holds what
// our own reader finds in the file (a stand-in LibreOffice that answers with a PDF of the test's,
// then the real one on the RTF tables it loses cells of), and files encrypted with the default
// password go to LibreOffice, which opens them, while a real password is refused before it starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/office/fake_office.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

constexpr const char* kOwnRoadWriter = "LibreOffice Writer left out most of the text, so Quorla made this PDF itself.";
constexpr const char* kOwnRoadCalc = "LibreOffice Calc left out most of the cells, so Quorla made this PDF itself.";
const std::vector<std::string> kCells = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"};

// A table whose rows define one cell boundary for four cells (LibreOffice keeps the first cell of
// each row), and a nested table whose inner rows lack their properties (LibreOffice keeps none).
constexpr const char* kTables = R"PY(
open('table.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n'
    '\\trowd\\cellx2000 Alpha\\cell Beta\\cell Gamma\\cell Delta\\cell\\row\n'
    '\\trowd\\cellx2000 Epsilon\\cell Zeta\\cell Eta\\cell Theta\\cell\\row\n\\pard after\\par}')
open('nested.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\n'
    '\\pard\\intbl\\itap2 Alpha\\nestcell Beta\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}'
    '\\intbl Gamma\\cell Delta\\cell\\row\n'
    '\\pard\\intbl\\itap2 Epsilon\\nestcell Zeta\\nestcell{\\*\\nesttableprops\\nestrow}\\intbl Eta\\cell Theta\\cell\\row\n'
    '\\pard after\\par}')
)PY";

class OfficeRoad : public FixtureFolderTest {
 protected:
  nlohmann::json drop(const std::string& args) {
    auto run = run_driver(home, args);
    auto result = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << run.out << run.err;
    return result;
  }
  std::string pdf_text(const fs::path& pdf) { return shell("pdftotext " + q(pdf) + " -").out; }
  // A one-page PDF holding `words` (none: a blank page), written by Ghostscript.
  fs::path stand_in_pdf(const std::string& name, const std::vector<std::string>& words) {
    std::string ps = "%!PS\n/Helvetica findfont 14 scalefont setfont\n";
    int y = 720;
    for (const auto& w : words) ps += fmt::format("72 {} moveto ({}) show\n", y -= 20, w);
    ps += "showpage\n";
    write_text(dir() / (name + ".ps"), ps);
    run(fmt::format("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile={}.pdf {}.ps", name, name));
    return dir() / (name + ".pdf");
  }
};

TEST_F(OfficeRoad, PdfWithoutTheCellsOurReaderFoundIsNotSaved) {
  python(std::string(kTables) + R"PY(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
for row in (['Alpha', 'Beta', 'Gamma', 'Delta'], ['Epsilon', 'Zeta', 'Eta', 'Theta']): ws.append(row)
wb.save('book.xlsx')
wb = openpyxl.Workbook(); ws = wb.active
for row in ([1.5, 2, 3], [4, 5, 6]): ws.append(row)
wb.save('numbers.xlsx')
)PY");
  FakeOffice office(home);
  std::vector<std::string> all = kCells;
  all.push_back("after");
  const fs::path two = stand_in_pdf("two", {"Alpha", "Epsilon", "after"});
  const fs::path whole = stand_in_pdf("whole", all);
  const fs::path blank = stand_in_pdf("blank", {});
  const fs::path digits = stand_in_pdf("digits", {"1.50", "2", "3"});
  struct Case {
    const char* file;
    fs::path answer;     // the stand-in's PDF
    const char* note;    // our road's note, or "" when LibreOffice's PDF is saved
  };
  const Case cases[] = {
      {"table.rtf", two, kOwnRoadWriter},
      {"table.rtf", blank, kOwnRoadWriter},
      {"table.rtf", whole, ""},
      {"book.xlsx", blank, kOwnRoadCalc},
      {"book.xlsx", two, kOwnRoadCalc},
      {"book.xlsx", whole, ""},
      // Numbers show as each program formats them: any digit will do, none is a blank PDF.
      {"numbers.xlsx", digits, ""},
      {"numbers.xlsx", blank, kOwnRoadCalc},
  };
  for (const auto& c : cases) {
    office.answer_with(c.answer);
    const int before = office.starts();
    const fs::path out = dir() / (fs::path(c.file).stem().string() + ".pdf");
    fs::remove(out);
    auto r = drop("PDF " + q(dir() / c.file));
    const std::string label = fmt::format("{} answered with {}", c.file, c.answer.filename().string());
    ASSERT_EQ(r.value("ok", false), true) << label << ": " << r.dump();
    EXPECT_EQ(office.starts() - before, 1) << label;
    const std::string message = r.value("message", "");
    ASSERT_TRUE(fs::exists(out)) << label;
    if (!*c.note) {
      EXPECT_EQ(message.find("Quorla made this PDF itself"), std::string::npos) << label << ": " << message;
      EXPECT_EQ(read_file(out), read_file(c.answer)) << label;
      continue;
    }
    EXPECT_NE(message.find(c.note), std::string::npos) << label << ": " << message;
    const std::string text = pdf_text(out);
    if (fs::path(c.file).stem() != "numbers") {
      for (const auto& cell : kCells) EXPECT_NE(text.find(cell), std::string::npos) << label << ": " << cell << " in " << text;
    } else {
      EXPECT_NE(text.find("1.5"), std::string::npos) << label << ": " << text;
    }
    EXPECT_EQ(shell("qpdf --check " + q(out)).status, 0) << label;
  }
}

TEST_F(OfficeRoad, RtfTablesLibreOfficeLosesCellsOfKeepEveryCell) {
  python(kTables);
  for (const char* file : {"table.rtf", "nested.rtf"}) {
    auto r = drop("PDF " + q(dir() / file));
    ASSERT_EQ(r.value("ok", false), true) << file << ": " << r.dump();
    EXPECT_NE(r.value("message", "").find(kOwnRoadWriter), std::string::npos) << file << ": " << r.dump();
    const std::string text = pdf_text(r.value("detail", ""));
    for (const auto& cell : kCells) EXPECT_NE(text.find(cell), std::string::npos) << file << ": " << cell << " in " << text;
  }
}

// Calc prints a text wider than its column cut at the edge ("Customer 1" of "Customer 17 Ltd"):
// that is how a sheet prints, not a lost cell, and Calc's PDF is saved.
TEST_F(OfficeRoad, CellsCutAtTheirColumnsEdgeAreNotLostCells) {
  python(R"PY(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(['Name', 'Amount', 'Comment'])
for i in range(60):
    ws.append([f'Customer {i} Ltd of {i * 7} Harbour Road', 1234.5 + i, f'Order {i * 13} shipped late'])
wb.save('narrow.xlsx')
)PY");
  auto r = drop("PDF " + q(dir() / "narrow.xlsx"));
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r.value("message", "").find("Quorla made this PDF itself"), std::string::npos) << r.dump();
  EXPECT_EQ(pdf_text(r.value("detail", "")).find("Harbour Road"), std::string::npos) << "Calc's PDF cuts the names";
}

TEST_F(OfficeRoad, DefaultPasswordGoesToLibreOffice_ARealOneIsRefusedAtOnce) {
  python(R"PY(
import docx, openpyxl
d = docx.Document(); d.add_paragraph('The tide tables were printed on Tuesday.'); d.save('plain.docx')
wb = openpyxl.Workbook(); wb.active.append(['Month', 'Ships']); wb.active.append(['March', 52]); wb.save('plain.xlsx')
open('book.csv', 'w').write('Month,Ships\nJanuary,41\nMarch,52\n')
)PY");
  const std::string make = "/usr/bin/python3 " + q(std::string(QUORLA_SOURCE_DIR) + "/tests/formats/make_encrypted.py");
  run(make + " package plain.docx default.docx VelvetSweatshop && " + make + " package plain.docx locked.docx secret && " +
      make + " package plain.xlsx default.xlsx VelvetSweatshop && " + make + " package plain.xlsx locked.xlsx secret && " +
      make + " uno 'book.csv|default.xls|VelvetSweatshop' 'book.csv|locked.xls|secret'");
  struct Case {
    const char* file;
    const char* text;  // in LibreOffice's PDF
    const char* refusal;
  };
  const Case opened[] = {{"default.docx", "Tuesday", "This file has a password."},
                         {"default.xlsx", "March", "This workbook has a password."},
                         {"default.xls", "January", "This workbook has a password."}};
  for (const auto& c : opened) {
    auto r = drop("PDF " + q(dir() / c.file));
    ASSERT_EQ(r.value("ok", false), true) << c.file << ": " << r.dump();
    EXPECT_NE(pdf_text(r.value("detail", "")).find(c.text), std::string::npos) << c.file << ": " << r.dump();
    // Our own roads do not decrypt: the message stays.
    EXPECT_EQ(drop("--no-office PDF " + q(dir() / c.file)).value("message", ""), c.refusal) << c.file;
    if (std::string_view(c.file).ends_with(".docx"))
      EXPECT_EQ(drop("TXT " + q(dir() / c.file)).value("message", ""), c.refusal) << c.file;
  }
  FakeOffice office(home);
  const Case locked[] = {{"locked.docx", "", "This file has a password."},
                         {"locked.xlsx", "", "This workbook has a password."},
                         {"locked.xls", "", "This workbook has a password."}};
  for (const auto& c : locked) {
    auto r = drop("PDF " + q(dir() / c.file));
    EXPECT_EQ(r.value("message", ""), c.refusal) << c.file << ": " << r.dump();
    EXPECT_EQ(office.starts(), 0) << c.file;
  }
}

}  // namespace
}  // namespace quorla

// Packages whose parts unpack beyond the budgets, made small on disk by python3's zipfile: the Word
// and EPUB readers refuse them as too big by the sizes their directory declares, before any part is
// read (nothing is cut and called saved), LibreOffice is not handed them, and nothing is left. And
// what else our own roads would refuse or cut (deep nesting, huge sheets) never reaches LibreOffice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/office/fake_office.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

class PackageBudget : public FixtureFolderTest {
 protected:
  nlohmann::json drop(const std::string& args) {
    auto run = run_driver(home, args);
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << run.out << run.err;
    return r;
  }
};

TEST_F(PackageBudget, PartsBeyondTheBudgetsAreTooBigNeverCut) {
  python(R"(
import os, zipfile
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
MiB = 1 << 20
def stream(z, name, head, fill, size, tail=b''):
    with z.open(name, 'w', force_zip64=True) as f:
        f.write(head)
        chunk = fill * MiB
        left = size - len(head) - len(tail)
        while left > 0:
            f.write(chunk[:min(left, len(chunk))]); left -= len(chunk)
        f.write(tail)
def docx(name, main_size=None, extra=None):
    os.makedirs('docs', exist_ok=True)
    with zipfile.ZipFile('docs/' + name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        head = ('<w:document ' + W + '><w:body><w:p><w:r><w:t>').encode()
        tail = b'</w:t></w:r></w:p></w:body></w:document>'
        if main_size: stream(z, 'word/document.xml', head, b'a', main_size, tail)
        else: z.writestr('word/document.xml', head + b'small' + tail)
        if extra: stream(z, extra[0], b'', extra[1], extra[2])
docx('main.docx', main_size=64 * MiB + 1)
docx('notes.docx', extra=('word/footnotes.xml', b' ', 64 * MiB + 1))
docx('bomb.docx', extra=('word/media/image1.png', b'\0', 150 * MiB))
with zipfile.ZipFile('docs/book.epub', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('mimetype', 'application/epub+zip')
    z.writestr('META-INF/container.xml', '<container><rootfiles><rootfile full-path="book.opf"/></rootfiles></container>')
    z.writestr('book.opf', '<package><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>')
    stream(z, 'c.xhtml', b'<html><body><p>', b'b', 64 * MiB + 1, b'</p></body></html>')
)");
  struct Case {
    const char* file;
    const char* detail;  // how the detail line begins
  };
  const Case cases[] = {
      {"main.docx", "word/document.xml unpacks to 67108865 bytes"},
      {"notes.docx", "word/footnotes.xml unpacks to 67108865 bytes"},
      {"bomb.docx", "its parts unpack to 1572"},
      {"book.epub", "c.xhtml unpacks to 67108865 bytes"},
  };
  const fs::path docs = dir() / "docs";
  for (const auto& c : cases) {
    EXPECT_LT(fs::file_size(docs / c.file), 1u << 20) << c.file;
    for (const char* label : {"TXT", "PDF"}) {
      auto r = drop(fmt::format("--no-office {} {}", label, q(docs / c.file)));
      EXPECT_EQ(r.value("ok", true), false) << c.file << " " << label;
      EXPECT_EQ(r.value("message", ""), "This file is too big to convert.") << c.file << " " << label;
      EXPECT_TRUE(r.value("detail", "").starts_with(c.detail)) << c.file << " " << label << ": " << r.dump();
    }
  }
  // Only the inputs are left: no output, no scratch file.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(docs)) files += e.is_regular_file() || e.is_directory();
  EXPECT_EQ(files, std::size(cases));

  // With LibreOffice Writer installed, such a package is not handed to it: our reader answers.
  FakeOffice office(home);
  auto r = drop("PDF " + q(docs / "main.docx"));
  EXPECT_EQ(r.value("message", ""), "This file is too big to convert.");
  EXPECT_EQ(office.starts(), 0);
}

TEST_F(PackageBudget, LibreOfficeIsHandedOnlyWhatOurOwnRoadsWouldTake) {
  python(R"(
import os, zipfile
os.makedirs('docs', exist_ok=True)
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
def docx(name, body):
    with zipfile.ZipFile('docs/' + name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('word/document.xml', '<w:document ' + W + '><w:body>' + body + '</w:body></w:document>')
docx('plain.docx', '<w:p><w:r><w:t>fine</w:t></w:r></w:p>')
docx('nested.docx', '<w:tbl><w:tr><w:tc>' * 100 + '<w:p/>' + '</w:tc></w:tr></w:tbl>' * 100)
open('docs/plain.rtf', 'w').write('{\\rtf1 {\\b bold} text \\{ not a group\\}}')
open('docs/deep.rtf', 'w').write('{\\rtf1 ' + '{' * 401 + 'x' + '}' * 401 + '}')
with zipfile.ZipFile('docs/corners.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="r1"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr('xl/worksheets/sheet1.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>corner</t></is></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row></sheetData></worksheet>')
open('docs/small.csv', 'w').write('a,b\n1,2\n')
)");
  FakeOffice office(home);
  struct Case {
    const char* file;
    bool handed;
    const char* ours;  // our road's answer when it is not handed over ("" for a saved PDF)
  };
  const Case cases[] = {
      {"plain.docx", true, ""},
      {"nested.docx", false, "This document is too complex to read."},
      {"plain.rtf", true, ""},
      {"deep.rtf", false, "This RTF file could not be read."},
      {"small.csv", true, ""},
      // 17 billion cells of range: our road prints the first rows and says so.
      {"corners.xlsx", false, ""},
  };
  const fs::path docs = dir() / "docs";
  for (const auto& c : cases) {
    const int before = office.starts();
    auto r = drop("PDF " + q(docs / c.file));
    EXPECT_EQ(office.starts() - before, c.handed ? 1 : 0) << c.file;
    if (!c.handed && *c.ours) EXPECT_EQ(r.value("message", ""), c.ours) << c.file;
    if (!c.handed && !*c.ours) EXPECT_EQ(r.value("ok", false), true) << c.file << ": " << r.dump();
  }
}

}  // namespace
}  // namespace quorla

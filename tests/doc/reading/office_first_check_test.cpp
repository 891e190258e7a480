// Files that are not what their extension says, by our own readers' first check, are never handed
// to LibreOffice: our road answers for them at once, with the message it gives without LibreOffice,
// where LibreOffice would have "saved" a blank or near-empty PDF or made the user wait for it.
// Sound files of every kind still go to LibreOffice. Fixtures from python3-docx, openpyxl and xlwt,
// then damaged as real files are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/office/fake_office.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

class OfficeFirstCheck : public FixtureFolderTest {};

TEST_F(OfficeFirstCheck, OnlyWhatOurReadersTakeIsHandedToLibreOffice) {
  python(R"(
import os, zipfile, docx, openpyxl, xlwt
os.makedirs('docs', exist_ok=True)
os.chdir('docs')
def rewrite(source, name, change):
    with zipfile.ZipFile(source) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts = change(parts)
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items(): z.writestr(n, data)

d = docx.Document()
d.add_heading('Harbour report', 1)
d.add_paragraph('The tide tables were printed on Tuesday.')
d.save('report.docx')
def drop_body(parts):
    xml = parts['word/document.xml'].decode()
    a, b = xml.index('<w:body>'), xml.index('</w:body>') + len('</w:body>')
    parts['word/document.xml'] = (xml[:a] + xml[b:]).encode()
    return parts
rewrite('report.docx', 'nobody.docx', drop_body)
rewrite('report.docx', 'nomain.docx', lambda p: {n: v for n, v in p.items() if n != 'word/document.xml'})
open('notzip.docx', 'w').write('Harbour report\n\nThe tide tables were printed on Tuesday.\n')

open('report.rtf', 'w').write('{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\pard Quarterly harbour figures\\par}')
# A fragment cut out of the middle of an RTF file: no {\rtf1 header.
open('fragment.rtf', 'w').write('{\\fonttbl{\\f0 Times;}}\\pard Quarterly harbour figures\\par\n{\\b Second line}\\par\n')

wb = openpyxl.Workbook(); wb.active.append(['Month', 'Ships']); wb.active.append(['March', 52]); wb.save('book.xlsx')
rewrite('book.xlsx', 'noworkbook.xlsx', lambda p: {n: v for n, v in p.items() if n != 'xl/workbook.xml'})
openpyxl.Workbook().save('empty.xlsx')
w = xlwt.Workbook(); w.add_sheet('Ships').write(0, 0, 'March'); w.save('book.xls')
open('tabs.xls', 'w').write('Month\tShips\nMarch\t52\n')  # a tab-separated text someone named .xls
data = open('book.xls', 'rb').read()
# A compound file whose workbook stream was renamed: the directory name is UTF-16 "Workbook".
name = 'Workbook'.encode('utf-16-le')
assert data.count(name) == 1
open('nostream.xls', 'wb').write(data.replace(name, 'Workbock'.encode('utf-16-le')))
)");
  FakeOffice office(home);
  struct Case {
    const char* file;
    const char* message;  // "" when the file is handed to LibreOffice (its stand-in PDF holds no text: our road saves one)
    const char* detail;
  };
  const Case cases[] = {
      {"report.docx", "", ""},
      {"nobody.docx", "This Word file has no body.", ""},
      {"nomain.docx", "This Word file has no document inside.", ""},
      {"notzip.docx", "This Word file could not be read.", "invalid Zip archive"},
      {"report.rtf", "", ""},
      {"fragment.rtf", "This RTF file could not be read.", "missing {\\rtf header"},
      {"book.xlsx", "", ""},
      {"noworkbook.xlsx", "This spreadsheet could not be read.", "the workbook part xl/workbook.xml is missing"},
      {"empty.xlsx", "This spreadsheet is empty.", ""},
      {"book.xls", "", ""},
      {"tabs.xls", "This spreadsheet could not be read.", "not a compound file"},
      {"nostream.xls", "This spreadsheet could not be read.", "the compound file holds no Workbook stream"},
  };
  const fs::path docs = dir() / "docs";
  for (const auto& c : cases) {
    const int before = office.starts();
    auto run = run_driver(home, "PDF " + q(docs / c.file));
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << c.file << ": " << run.out << run.err;
    const bool handed = !*c.message;
    EXPECT_EQ(office.starts() - before, handed ? 1 : 0) << c.file;
    EXPECT_EQ(r.value("ok", !handed), handed) << c.file << ": " << r.dump();
    if (handed) continue;
    EXPECT_EQ(r.value("message", ""), c.message) << c.file;
    EXPECT_TRUE(r.value("detail", "").starts_with(c.detail)) << c.file << ": " << r.dump();
    // The same answer as without LibreOffice.
    auto ours = nlohmann::json::parse(run_driver(home, "--no-office PDF " + q(docs / c.file)).out, nullptr, false);
    EXPECT_EQ(ours.value("message", ""), c.message) << c.file;
    EXPECT_EQ(ours.value("detail", ""), r.value("detail", "")) << c.file;
  }
}

}  // namespace
}  // namespace quorla

// Packages whose parts unpack beyond the budgets, made small on disk by python3's zipfile: the Word
// and EPUB readers refuse them as too big by the sizes their directory declares, before any part is
// read (nothing is cut and called saved), LibreOffice is not handed them, and nothing is left.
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

}  // namespace
}  // namespace quorla

// The DOCX and EPUB writers: packages checked from outside (python3 zipfile, xmllint, python-docx,
// LibreOffice, epubcheck) and the XML the model's cases produce, as tables of cases.
#include <gtest/gtest.h>

#include <regex>

using namespace std::string_literals;

#include <nlohmann/json.hpp>

#include "doc/blocks.h"
#include "doc/docx_writer.h"
#include "doc/epub_writer.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

// Cases build a DocModel in memory, let write_docx or write_epub turn it into a package in the
// fixture folder, and search the entries python3 reads back for exact strings. One case starts
// from a text file and goes through the driver instead, and one names a folder that does not
// exist. SetUp makes the pictures that picture() loads, so it has to run before a model with
// pictures can be built. docx() and epub() write a package and return its path, which entry() and
// listing() then take.
class PackageWriters : public FixtureFolderTest {
 protected:
  void SetUp() override {
    // The driver case passes no paper size yet expects an A4 page, so it depends on this locale.
    // docx() states the paper through its letter argument instead.
    use_a4_locale();
    // Real pictures, made by vips: a 2000x1000 PNG, a 100x2000 JPEG, a 4x4 GIF.
    run("vips black wide.png 2000 1000 && vips black tall.jpg 100 2000 && vips black small.gif 4 4");
  }
  // The pixel size comes from the caller and is not read from the file, so w and h have to match
  // what SetUp made.
  Picture picture(const std::string& file, const std::string& format, std::uint32_t w, std::uint32_t h) {
    Picture p;
    p.data = read_bytes(dir() / file);
    p.format = format;
    p.pixel_width = w;
    p.pixel_height = h;
    p.alt = "alt of " + file;
    return p;
  }
  // One entry of a package as python3's zipfile reads it.
  std::string entry(const fs::path& package, const std::string& name) {
    // Writing through sys.stdout.buffer passes the bytes on unchanged and adds no newline, so an
    // entry such as the mimetype can be compared whole.
    return shell("/usr/bin/python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' " +
                     q(package) + " " + q(name),
                 true)
        .out;
  }
  // name, method, extra length, size per entry.
  std::string listing(const fs::path& package) {
    // The newline inside the script is needed, as Python accepts no for statement after a
    // semicolon. Method 0 means stored and 8 means deflated.
    return shell("/usr/bin/python3 -c 'import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                 "print(i.filename, i.compress_type, len(i.extra), i.file_size)' " + q(package),
                 true)
        .out;
  }
  // A gtest ASSERT cannot stand in a function that returns a value, so after a failed write the
  // test carries on with the path. The default name is shared: a second call in one test writes to
  // the same out.docx.
  fs::path docx(const DocModel& m, bool letter, const std::string& name = "out.docx") {
    const fs::path out = dir() / name;
    auto r = write_docx(m, out, letter);
    EXPECT_TRUE(r) << r.error();
    return out;
  }
  fs::path epub(const DocModel& m, const std::string& name) {
    const fs::path out = dir() / name;
    auto r = write_epub(m, out);
    EXPECT_TRUE(r) << r.error();
    return out;
  }
};

// Items go into a model as separate blocks with no list around them, so the writer has to tell
// from their order which ones belong together.
ListItem item(bool ordered, std::uint8_t level = 0, const char* text = "item") {
  ListItem li;
  li.runs = {plain_run(text)};
  li.ordered = ordered;
  li.level = level;
  return li;
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(PackageWriters, TextToDocxThroughTheDriver) {
  write_text(dir() / "notes.txt", "First paragraph & more.\n\nSecond <one>.\n");
  auto drop = [&](const std::string& label) {
    auto r = run_driver(home, "--no-office " + label + " " + q(dir() / "notes.txt"));
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  auto first = drop("DOCX");
  ASSERT_EQ(first.value("ok", false), true) << first.dump();
  const fs::path out = dir() / "notes.docx";
  // This compares the order of the entries as well as their names.
  EXPECT_EQ(shell("/usr/bin/python3 -c 'import sys, zipfile; print(\" \".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " + q(out), true).out,
            "[Content_Types].xml _rels/.rels word/_rels/document.xml.rels word/document.xml word/styles.xml "
            "word/numbering.xml word/settings.xml docProps/core.xml docProps/app.xml\n");
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml",
                           "word/styles.xml", "word/numbering.xml", "word/settings.xml", "docProps/core.xml",
                           "docProps/app.xml"}) {
    // part.xml is overwritten on each pass. Without a schema xmllint checks only that the XML is
    // well formed; python-docx and LibreOffice test the content below.
    write_text(dir() / "part.xml", entry(out, part));
    EXPECT_EQ(shell("xmllint --noout " + q(dir() / "part.xml")).status, 0) << part;
  }
  EXPECT_NE(entry(out, "word/document.xml").find("<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"), std::string::npos);
  EXPECT_EQ(shell("/usr/bin/python3 -c 'import sys, docx; print([p.text for p in docx.Document(sys.argv[1]).paragraphs])' " + q(out), true).out,
            "['First paragraph & more.', 'Second <one>.']\n");
  // A profile folder of its own keeps this run apart from a LibreOffice the same user has open.
  // The names are relative, so the command depends on run() working in the fixture folder.
  run("soffice -env:UserInstallation=file://$PWD/lo --headless --convert-to txt:Text notes.docx --outdir lo-out >/dev/null 2>&1");
  const std::string back = read_text(dir() / "lo-out" / "notes.txt");
  EXPECT_NE(back.find("First paragraph & more."), std::string::npos) << back;
  EXPECT_NE(back.find("Second <one>."), std::string::npos) << back;

  // Nothing the user had is replaced; an EPUB of the same file lands beside it.
  ASSERT_EQ(drop("DOCX").value("ok", false), true);
  EXPECT_TRUE(fs::exists(dir() / "notes (2).docx"));
  ASSERT_EQ(drop("EPUB").value("ok", false), true);
  EXPECT_EQ(entry(dir() / "notes.epub", "mimetype"), "application/epub+zip");
}

TEST_F(PackageWriters, DocxBlocksInTheWrittenXml) {
  DocModel lists;
  // Neighbouring ordered items share a numbering instance, and a paragraph or a rule ends it. With
  // id 1 for bullets, the ids run 2, 2, 2, then 3, 3 after the paragraph, then 4, 1, 5 after the
  // rule.
  lists.blocks = {item(true), item(true), item(true), Paragraph{{plain_run("between")}}, item(true), item(true),
                  Rule{}, item(true), item(false), item(true)};
  const std::string doc = entry(docx(lists, false), "word/document.xml");
  // This has to be read before docx(m, true) further down writes out.docx again.
  const std::string numbering = entry(dir() / "out.docx", "word/numbering.xml");
  EXPECT_EQ(count_of(doc, "<w:numId w:val=\"2\"/>"), 3u);
  EXPECT_EQ(count_of(doc, "<w:numId w:val=\"3\"/>"), 2u);
  EXPECT_NE(doc.find("<w:p><w:r><w:t xml:space=\"preserve\">between</w:t></w:r></w:p>"), std::string::npos);
  // Ordered, unordered, ordered: bullets share id 1 and the third item starts a fourth instance at 3.
  EXPECT_EQ(count_of(doc, "<w:numId w:val=\"1\"/>"), 1u);
  // Ids 3 and 5 share abstract numbering 1, and Word would carry the count on between such
  // instances if there were no startOverride.
  EXPECT_NE(numbering.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"),
            std::string::npos);
  // The bullet takes up position 2, so the ordered item after it starts at 3 and not at 2.
  EXPECT_NE(numbering.find("<w:num w:numId=\"5\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"3\"/>"),
            std::string::npos) << numbering;

  DocModel m;
  m.title = "Q&A <draft>";
  // Standing first, the webp picture shows that a picture left out uses up no number: the PNG
  // after it still becomes image1.png.
  Picture webp;
  webp.data = {'R', 'I', 'F', 'F'};
  webp.format = "webp";
  TextRun linked{"site"};
  linked.link = "https://example.org/?a=1&b=2";
  Table table;
  table.header_rows = 1;
  // The second row spans 1 + 3 = 4 columns, so the grid is four wide and the first row, with two
  // cells, needs two empty ones.
  table.rows = {{DocCell{{Paragraph{{plain_run("Head")}}}, 1}, DocCell{{Paragraph{{plain_run("H2")}}}, 1}},
                {DocCell{{Paragraph{{plain_run("a\tb")}}}, 1}, DocCell{{Paragraph{{linked}}}, 3}}};
  m.blocks = {webp, picture("wide.png", "png", 2000, 1000), picture("tall.jpg", "jpg", 100, 2000), table,
              Paragraph{{linked, LineBreak{}, linked}}, Code{"a\n\nb"}, Quote{{Heading{2, {plain_run("quoted")}}}}};
  const fs::path out = docx(m, true);
  const std::string body = entry(out, "word/document.xml");
  const std::string rels = entry(out, "word/_rels/document.xml.rels");
  const std::string types = entry(out, "[Content_Types].xml");
  EXPECT_NE(rels.find("Target=\"media/image1.png\""), std::string::npos) << rels;
  EXPECT_EQ(rels.find("webp"), std::string::npos);
  EXPECT_NE(types.find("<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"jpg\" "
                       "ContentType=\"image/jpeg\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Override"),
            std::string::npos) << types;
  // A point is 12700 units, so 468 points give 5943600, and half of that keeps the 2:1 shape. The
  // tall picture is limited by its height instead: 648 x 12700 = 8229600.
  EXPECT_NE(body.find("<wp:extent cx=\"5943600\" cy=\"2971800\"/>"), std::string::npos);  // 468 x 234 pt
  EXPECT_NE(body.find("cy=\"8229600\"/>"), std::string::npos);                            // capped at 648 pt
  EXPECT_NE(body.find("<w:tr><w:trPr><w:tblHeader/></w:trPr>"), std::string::npos);
  EXPECT_NE(body.find("<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Head</w:t></w:r>"), std::string::npos);
  EXPECT_EQ(count_of(body, "<w:gridCol w:w=\"2340\"/>"), 4u);  // 9360 / 4 on Letter
  // A spanning cell is as wide as its columns together, 3 x 2340 = 7020.
  EXPECT_NE(body.find("<w:tcW w:w=\"7020\" w:type=\"dxa\"/><w:gridSpan w:val=\"3\"/>"), std::string::npos);
  // The empty w:p matters, as Word expects a paragraph in a table cell.
  EXPECT_NE(body.find("<w:tc><w:tcPr><w:tcW w:w=\"2340\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc>"), std::string::npos);  // padded
  EXPECT_NE(body.find("<w:r><w:tab/></w:r>"), std::string::npos);
  EXPECT_EQ(count_of(rels, "TargetMode=\"External\""), 1u);  // one link used three times
  EXPECT_NE(rels.find("Target=\"https://example.org/?a=1&amp;b=2\" TargetMode=\"External\""), std::string::npos);
  EXPECT_EQ(count_of(body, "<w:hyperlink r:id=\"rIdL1\">"), 3u);
  // The empty line in the code gives two breaks in a row, with no empty text run between them.
  EXPECT_NE(body.find("<w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:br/></w:r><w:r><w:br/></w:r><w:r><w:t xml:space=\"preserve\">b</w:t>"),
            std::string::npos);
  // Inside a quote the heading gives up its own style, and the paragraph carries Quote alone.
  EXPECT_NE(body.find("<w:pStyle w:val=\"Quote\"/></w:pPr><w:r><w:t xml:space=\"preserve\">quoted"), std::string::npos);
  EXPECT_NE(body.find("<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"), std::string::npos);
  const std::string core = entry(out, "docProps/core.xml");
  EXPECT_NE(core.find("<dc:title>Q&amp;A &lt;draft&gt;</dc:title>"), std::string::npos) << core;

  // LibreOffice reads the package back: the table text and the pictures stay.
  run("soffice -env:UserInstallation=file://$PWD/lo --headless --convert-to pdf out.docx >/dev/null 2>&1");
  const std::string text = shell("pdftotext " + q(dir() / "out.pdf") + " -", true).out;
  EXPECT_NE(text.find("Head"), std::string::npos) << text;
  EXPECT_NE(text.find("site"), std::string::npos);
  // pdfimages prints two header lines, so tail starts at the third. Two of the model's three
  // pictures remain, without the webp.
  EXPECT_EQ(shell("pdfimages -list " + q(dir() / "out.pdf") + " | tail -n +3 | wc -l", true).out, "2\n");
}

TEST_F(PackageWriters, EpubPackagesPassEpubcheck) {
  const std::string epubcheck = "java -jar /usr/share/java/epubcheck.jar";
  // The skip comes before the packages are written, so without epubcheck the structure checks
  // further down do not run either.
  if (!fs::exists("/usr/share/java/epubcheck.jar")) GTEST_SKIP() << "epubcheck is not installed";
  // A model with no title and no blocks still has to give a package that epubcheck accepts.
  DocModel empty;
  DocModel book;
  book.title = "Fish & Chips <2>";
  // Pictures are numbered in document order, tables included, so the GIF in the cell becomes img3.
  book.blocks = {PageBreak{}, Heading{1, {plain_run("One")}}, Paragraph{{plain_run("text")}},
                 picture("wide.png", "png", 2000, 1000), Heading{1, {plain_run("Two")}},
                 picture("tall.jpg", "jpg", 100, 2000), Heading{1, {plain_run("Three")}},
                 Table{{{DocCell{{picture("small.gif", "gif", 4, 4)}, 1}}}, 0, std::nullopt}};
  for (const auto& [model, name] : {std::pair{&empty, "empty.epub"}, std::pair{&book, "book.epub"}}) {
    const fs::path out = epub(*model, name);
    auto check = shell(epubcheck + " -q " + q(out) + " 2>&1");
    EXPECT_EQ(check.status, 0) << name << "\n" << check.out;
  }
  const fs::path out = dir() / "book.epub";
  const std::string list = listing(out);
  // The EPUB container format wants mimetype as the first entry, stored and without an extra
  // field. 20 is the length of "application/epub+zip".
  EXPECT_TRUE(list.starts_with("mimetype 0 0 20\n")) << list;
  EXPECT_NE(list.find("OEBPS/text/ch003.xhtml 8"), std::string::npos) << list;  // the leading page break opens no chapter
  EXPECT_EQ(list.find("ch004"), std::string::npos) << list;
  EXPECT_NE(list.find("OEBPS/images/img3.gif"), std::string::npos) << list;
  const std::string opf = entry(out, "OEBPS/content.opf");
  EXPECT_NE(opf.find("<dc:title>Fish &amp; Chips &lt;2&gt;</dc:title>"), std::string::npos);
  std::smatch id;
  // The match holds iterators into opf, so opf has to stay alive and unchanged while id is used.
  ASSERT_TRUE(std::regex_search(opf, id, std::regex("<dc:identifier id=\"uid\">([^<]*)</dc:identifier>")));
  // The fourth group must begin with a, although a version 4 UUID may also have 8, 9 or b there; a
  // generator using those would fail here.
  EXPECT_TRUE(std::regex_match(id[1].str(), std::regex("^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}$")))
      << id[1];
  // The identifier has to be made once per package and used in both files, since a second call
  // gives a different one.
  EXPECT_NE(entry(out, "OEBPS/toc.ncx").find("content=\"" + id[1].str() + "\""), std::string::npos);
  EXPECT_NE(new_package_identifier(), new_package_identifier());
}

TEST_F(PackageWriters, AMissingFolderFailsWithTheWritersMessage) {
  DocModel m;
  m.blocks = {Paragraph{{plain_run("x")}}};
  // The folder is only named, never made, and the last check shows that neither writer creates it.
  const fs::path missing = dir() / "no such folder";
  auto d = write_docx(m, missing / "a.docx", false);
  ASSERT_FALSE(d);
  // Only the first line of the message is fixed; what follows the newline may differ.
  EXPECT_TRUE(d.error().starts_with("Could not save the Word file.\n")) << d.error();
  auto e = write_epub(m, missing / "a.epub");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("Could not save the EPUB file.\n")) << e.error();
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace quorla

// The EPUB reader through the driver: books written by python3's zipfile from XML strings for the
// exact cases, and one written by LibreOffice from an HTML page; outputs checked with python3,
// xmllint and cmp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doc/epub_reader.h"
#include "support/driver.h"
#include "support/fixture_folder.h"
#include "support/zip_parts.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;
using Parts = std::map<std::string, std::string>;

// Builds the entry that the reader looks for first; its full-path names the package document
// inside the zip. The path is pasted in without XML escaping, so it must hold no quote, ampersand
// or angle bracket.
std::string container(const std::string& full_path) {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"" + full_path + "\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>";
}

// The body is pasted in as raw markup. The fixed title is a probe: ChaptersTitleAndPictures checks
// that the word "ignored" does not reach the output, because the book's title comes from the
// package.
std::string chapter(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
         "<title>ignored</title></head><body>" + body + "</body></html>";
}

// A package document; `manifest` and `spine` are the inner markup, each left out when "-".
std::string opf(const std::string& metadata, const std::string& manifest, const std::string& spine) {
  // The metadata element is written even when `metadata` is empty, so a book without a title still
  // has a well-formed package.
  std::string s = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                  "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + metadata + "</metadata>";
  // "-" and "" differ: an empty string still writes an empty element, while "-" drops the element,
  // which is what the "no manifest" and "no spine" cases need.
  if (manifest != "-") s += "<manifest>" + manifest + "</manifest>";
  if (spine != "-") s += "<spine>" + spine + "</spine>";
  return s + "</package>";
}

// One manifest entry. The spine refers to it by `id`, and `href` is resolved from the package's
// folder, not from the root of the zip.
std::string item(const std::string& id, const std::string& href, const std::string& type) {
  return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"/>";
}
std::string itemref(const std::string& id) { return "<itemref idref=\"" + id + "\"/>"; }

// Books go into `docs`, and the driver's outputs are expected beside them, while scratch files
// such as pic.png stay one level up in dir().
class Epub : public FixtureFolderTest {
 protected:
  fs::path docs;
  void SetUp() override {
    docs = dir() / "docs";
    fs::create_directories(docs);
  }

  // A zip of `parts` (values "file:PATH" are copied from that file).
  fs::path make(const std::string& name, const Parts& parts) {
    const fs::path out = docs / name;
    write_zip_parts(dir(), out, parts);
    return out;
  }
  nlohmann::json drop(const fs::path& file, const std::string& label) {
    auto run = run_driver(home, "--no-office " + label + " " + q(file));
    // The last argument turns off parse exceptions: output that is not JSON gives a discarded
    // value, and the next line can then show what the driver printed.
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << run.out << run.err;
    return r;
  }
  // Converts a file that must succeed and returns the output's text. On success the driver's
  // "detail" holds the path of that output, which is read back from disk.
  std::string convert(const fs::path& file, const std::string& label) {
    auto r = drop(file, label);
    // The default for a missing "ok" is the failing value, here false and in message() true, so a
    // reply without the field cannot pass either check.
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    const std::string out = r.value("detail", "");
    if (label == "HTML") {
      // HTML output must also parse as XML; xmllint exits with a nonzero status on an unclosed tag
      // or a stray ampersand.
      auto lint = shell("xmllint --noout " + q(out));
      EXPECT_EQ(lint.status, 0) << lint.out;
    }
    return read_text(out);
  }
  // The counterpart of convert() for files that must be refused. On failure "detail" is the
  // technical reason, not a path; it is joined to the message with a line break, which is left out
  // when there is no detail.
  std::string message(const fs::path& file) {
    auto r = drop(file, "TXT");
    EXPECT_EQ(r.value("ok", true), false) << r.dump();
    const std::string detail = r.value("detail", "");
    return r.value("message", "") + (detail.empty() ? "" : "\n" + detail);
  }
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after the last hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(Epub, ChaptersTitleAndPictures) {
  run("vips black px.v 7 5 --bands 3 && vips copy px.v pic.png");
  // The id c1 appears twice and the first entry wins. c2 is read for its media type despite the
  // upper-case extension, c3 for its .htm extension despite text/plain. c4 has both type and
  // extension in upper case and is left out, so both comparisons mind the case.
  const std::string manifest =
      item("c1", "text/one.xhtml", "application/xhtml+xml") + item("c1", "text/dup.xhtml", "text/plain") +
      item("empty", "text/empty.xhtml", "application/xhtml+xml") + item("svg", "pic.svg", "image/svg+xml") +
      item("c2", "text/TWO.XHTML", "application/xhtml+xml") + item("c3", "text/three.htm", "text/plain") +
      item("c4", "text/four.XHTML", "APPLICATION/XHTML+XML") + item("img", "images/a b.png", "image/png");
  // "missing" names no manifest item and the bare itemref has no idref at all; both must be passed
  // over without failing the book.
  const std::string spine = itemref("c1") + itemref("empty") + itemref("svg") + itemref("missing") +
                            "<itemref/>" + itemref("c2") + itemref("c3") + itemref("c4");
  // The container names OEBPS/Content.opf but the entry is stored as oebps/content.opf, so the
  // lookup in the zip must ignore case. The chapters are still found under OEBPS, the folder of
  // the package.
  const Parts parts = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", container("OEBPS/Content.opf")},
      {"oebps/content.opf", opf("<dc:title>\n  The  Book \n</dc:title><dc:title>Second</dc:title>", manifest, spine)},
      {"OEBPS/text/one.xhtml", chapter("<h1>First chapter</h1><p>alpha</p>")},
      {"OEBPS/text/dup.xhtml", chapter("<p>never read</p>")},
      {"OEBPS/text/empty.xhtml", chapter("<p>  </p>")},
      {"OEBPS/pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>svg text</text></svg>"},
      {"OEBPS/text/TWO.XHTML", chapter("<p>beta <img src=\"../images/a%20b.png\" alt=\"pic\"/></p>")},
      {"OEBPS/text/three.htm", chapter("<p>gamma</p>")},
      {"OEBPS/text/four.XHTML", chapter("<p>delta</p>")},
      {"OEBPS/images/a b.png", "file:" + (dir() / "pic.png").string()},
  };
  const fs::path book = make("book.epub", parts);

  const std::string html = convert(book, "HTML");
  // The ends of the first title are trimmed while its two inner spaces stay, and the second
  // dc:title is not used.
  EXPECT_EQ(count(html, "<title>The  Book</title>"), 1u) << html;
  for (const char* text : {"First chapter", "alpha", "beta", "gamma"}) EXPECT_EQ(count(html, text), 1u) << text << html;
  for (const char* text : {"never read", "svg text", "delta", "ignored"}) EXPECT_EQ(count(html, text), 0u) << text << html;
  // Chapters one, two and three gave text: two page breaks, none for the empty chapter.
  EXPECT_EQ(count(html, "<div class=\"pb\"></div>"), 2u) << html;

  const std::string md = convert(book, "MD");
  // The chapter's src "../images/a%20b.png" is resolved from OEBPS/text and percent-decoded to
  // reach "images/a b.png". The output folder "book files" is encoded again in the Markdown link.
  EXPECT_NE(md.find("book%20files/image1.png"), std::string::npos) << md;
  // The picture must come out byte for byte, not decoded and written anew.
  EXPECT_EQ(shell("cmp " + q(dir() / "pic.png") + " " + q(docs / "book files" / "image1.png")).status, 0);

  // The package at the root of the zip, its hrefs resolved from there; no title: the file's stem.
  const fs::path root = make("root.epub", {{"META-INF/container.xml", container("content.opf")},
                                           {"content.opf", opf("<dc:title> </dc:title><dc:title>Late</dc:title>",
                                                               item("a", "a.html", "text/html"), itemref("a"))},
                                           {"a.html", chapter("<p>at the root</p>")}});
  const std::string page = convert(root, "HTML");
  // The first dc:title decides even when it is blank: "Late" is not taken as a substitute, and the
  // title falls back to the file name.
  EXPECT_NE(page.find("<title>root</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("at the root"), std::string::npos) << page;
}

TEST_F(Epub, Messages) {
  // A sound package, so the missing container is the one thing that can stop the first case.
  const std::string good_opf = opf("", item("a", "a.html", "text/html"), itemref("a"));
  struct Case {
    std::string name;
    Parts parts;
    std::string message;
  };
  // The cases follow the order in which a book is opened: container, rootfile, package, manifest,
  // spine, text. A line break in an expected string separates the message from its detail.
  const std::vector<Case> cases = {
      {"nocontainer.epub", {{"content.opf", good_opf}},
       "This EPUB file has no table of contents.\nMETA-INF/container.xml missing"},
      {"badcontainer.epub", {{"META-INF/container.xml", "<container><rootfiles></container>"}},
       "This EPUB file is damaged.\nXML error at "},
      {"norootfile.epub", {{"META-INF/container.xml", "<container><rootfiles/></container>"}},
       "This EPUB file is damaged.\nno rootfile"},
      {"noopf.epub", {{"META-INF/container.xml", container("OEBPS/content.opf")}},
       "This EPUB file is damaged.\nOPF missing"},
      {"nomanifest.epub", {{"META-INF/container.xml", container("c.opf")}, {"c.opf", opf("", "-", itemref("a"))}},
       "This EPUB file is damaged.\nno manifest"},
      {"nospine.epub", {{"META-INF/container.xml", container("c.opf")}, {"c.opf", opf("", item("a", "a.png", "image/png"), "-")}},
       "This EPUB file is damaged.\nno spine"},
      {"pictures.epub",
       {{"META-INF/container.xml", container("c.opf")},
        {"c.opf", opf("", item("a", "a.png", "image/png"), itemref("a"))},
        {"a.png", "not really"}},
       "This EPUB file has no readable text."},
  };
  for (const auto& c : cases) {
    const std::string got = message(make(c.name, c.parts));
    // Compared as a prefix, because an XML error goes on with a position that the test does not
    // fix. Text after an expected message therefore goes unnoticed in the other cases as well.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.name << ": " << got;
  }
  // A container that is listed but cannot be unpacked: damaged, not missing.
  const fs::path unpackable = make("unpackable.epub", {{"META-INF/container.xml", container("c.opf")}});
  damage_zip_entry(unpackable, "META-INF/container.xml");
  const std::string damaged = message(unpackable);
  // rfind with start 0 can match at the very beginning alone, so this asks whether the text starts
  // with the message.
  EXPECT_EQ(damaged.rfind("This EPUB file is damaged.\n", 0), 0u) << damaged;
  EXPECT_EQ(damaged.find("missing"), std::string::npos) << damaged;
  write_text(docs / "nozip.epub", "this is no zip");
  EXPECT_EQ(message(docs / "nozip.epub").rfind("This EPUB file could not be read.\n", 0), 0u);
}

TEST_F(Epub, CancelledAtTheFirstItemref) {
  const fs::path book = make("book.epub", {{"META-INF/container.xml", container("c.opf")},
                                           {"c.opf", opf("", item("a", "a.html", "text/html"), itemref("a"))},
                                           {"a.html", chapter("<p>text</p>")}});
  const std::string bytes = read_text(book);
  int asked = 0;
  // The callback says yes from its first call on and counts the calls. A count of 1 below shows
  // that the reader asked before finishing and stopped at the first yes.
  auto r = read_epub(bytes, [&] { return ++asked > 0; });
  EXPECT_EQ(r.error(), "Cancelled.");
  EXPECT_EQ(asked, 1);
  // The same bytes without a cancel give the single paragraph, so the refusal above came from the
  // callback and not from the book.
  auto whole = read_epub(bytes, [] { return false; });
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->blocks.size(), 1u);
}

// A chapter counts each time the spine lists it: a small book that lists one chapter thousands of
// times would otherwise build a model of gigabytes. The same chapter listed a few times reads whole.
TEST_F(Epub, AChapterListedManyTimesCountsEachTime) {
  std::string paragraphs;
  for (int i = 0; i < 200; ++i) paragraphs += "<p>Some words of a chapter that repeats.</p>";
  // Returns the bytes of the zip, not its path, because read_epub is called directly here without
  // the driver.
  auto book = [&](const std::string& name, int listed) {
    std::string spine;
    for (int i = 0; i < listed; ++i) spine += itemref("c");
    return read_text(make(name, {{"META-INF/container.xml", container("c.opf")},
                                 {"c.opf", opf("", item("c", "c.xhtml", "application/xhtml+xml"), spine)},
                                 {"c.xhtml", chapter("<h1>Chapter</h1>" + paragraphs)}}));
  };
  const std::string crafted = book("spine.epub", 100000);
  // The 100000 itemrefs take 20 bytes apiece, about 2 MB of XML, yet compress to under 20 kB. A
  // limit on the file's size would miss this book, which would unfold to some 20 million blocks.
  EXPECT_LT(crafted.size(), 20000u);
  auto refused = read_epub(crafted, [] { return false; });
  // error() is asked for only after a failed read; "read" stands in otherwise, so an accepted book
  // shows up as a plain mismatch.
  EXPECT_EQ(refused.ok() ? std::string("read") : refused.error(), "This document is too complex to read.");

  auto honest = read_epub(book("three.epub", 3), [] { return false; });
  ASSERT_TRUE(honest.ok()) << honest.error();
  EXPECT_EQ(honest->blocks.size(), 3u * 201 + 2);  // three chapters and the two page breaks between them
}

TEST_F(Epub, ABookWrittenByLibreOffice) {
  write_text(dir() / "page.html",
             "<html><head><meta charset=\"utf-8\"><title>Office book</title></head><body><h1>Opening</h1>"
             "<p>Some <b>bold</b> words.</p><ul><li>apple</li><li>pear</li></ul>"
             "<table border=\"1\"><tr><th>k</th><th>v</th></tr><tr><td>1</td><td>2</td></tr></table></body></html>");
  // A profile folder of its own keeps this run clear of the lock and settings of another
  // LibreOffice on the machine. The input filter opens the page as a Writer document.
  const std::string soffice = "soffice --headless -env:UserInstallation=file://" + (dir() / "profile").string() +
                              " --infilter='HTML (StarWriter)' --convert-to epub --outdir " + q(docs) +
                              " page.html >/dev/null 2>&1";
  // The second attempt runs only if the first exits with an error. The output is discarded, so the
  // check for page.epub below is what tells whether a book was written.
  run(soffice + " || " + soffice);
  ASSERT_TRUE(fs::exists(docs / "page.epub"));
  const std::string md = convert(docs / "page.epub", "MD");
  // LibreOffice marks bold words, headings and list items with classes of its style sheet, which the
  // reader does not apply: the texts and the table come through.
  for (const char* expected : {"Opening", "Some bold words.", "apple", "pear", "| k | v |", "| 1 | 2 |"})
    EXPECT_NE(md.find(expected), std::string::npos) << expected << "\n---\n" << md;
  // The returned text is not needed: convert() itself checks that the conversion succeeds and that
  // the HTML is well-formed.
  convert(docs / "page.epub", "HTML");
}

}  // namespace
}  // namespace quorla

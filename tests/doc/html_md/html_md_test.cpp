// The HTML and Markdown readers through the driver (outputs checked with python3 and xmllint), the
// picture budget across many uses of one large picture, and the HTML parser's linear time on a page
// of many scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "doc/html_reader.h"
#include "doc/read.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

// Sources are written to `docs`, and converting one places the output beside it. Some tests rely
// on this and read a placed file back as the next input.
class HtmlMarkdown : public FixtureFolderTest {
 protected:
  fs::path docs;
  void SetUp() override {
    docs = dir() / "docs";
    fs::create_directories(docs);
  }
  // Runs the driver on one file and returns its JSON reply unjudged, so the same helper serves
  // conversions that must succeed and those that must be refused.
  nlohmann::json drop(const std::string& label, const fs::path& file) {
    auto run = run_driver(home, "--no-office " + label + " " + q(file));
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << run.out << run.err;
    return r;
  }
  // The placed output's text (the driver's "detail" is the placed path).
  std::string convert(const std::string& label, const fs::path& file) {
    auto r = drop(label, file);
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    return read_text(r.value("detail", ""));
  }
  // Like convert() for HTML, with the added demand that the output is well-formed XML. Loose
  // source markup such as unclosed list items must therefore leave the writer closed.
  std::string html_of(const fs::path& file) {
    auto r = drop("HTML", file);
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    const std::string out = r.value("detail", "");
    auto lint = shell("xmllint --noout " + q(out));
    EXPECT_EQ(lint.status, 0) << lint.out;
    return read_text(out);
  }
  // Writes a black picture of the given size. The scratch file px.v is overwritten by each call,
  // so the two commands must run as a pair.
  void png(const fs::path& file, int w, int h) {
    run("vips black px.v " + std::to_string(w) + " " + std::to_string(h) + " --bands 3 && vips copy px.v " + q(file));
  }
};

// `text` is written twice in the macro, and the second use is evaluated only when the check fails.
// A convert() call passed here then runs the driver again just to print its output.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (part) << "\n---\n" << (text)
#define EXPECT_LACKS(text, part) EXPECT_EQ((text).find(part), std::string::npos) << (part) << "\n---\n" << (text)

TEST_F(HtmlMarkdown, HtmlCharsetsByBytesAndDeclaration) {
  // "Привет" in code page 1251.
  const std::string privet = "\xcf\xf0\xe8\xe2\xe5\xf2";
  write_text(docs / "declared.html", "<meta charset=\"windows-1251\"><p>" + privet + "</p>");
  write_text(docs / "late.html", "<p>" + std::string(5000, 'x') + "</p><meta charset=\"windows-1251\"><p>" + privet + "</p>");
  // The declaration is wrong here: the bytes are valid UTF-8, and that outweighs the charset named
  // in the meta tag.
  write_text(docs / "utf8.html", "<meta charset=\"windows-1251\"><p>\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9</p>");
  EXPECT_HAS(convert("TXT", docs / "declared.html"), "\u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_HAS(convert("TXT", docs / "late.html"), "\u00cf\u00f0\u00e8\u00e2\u00e5\u00f2");  // 1252
  EXPECT_HAS(convert("TXT", docs / "utf8.html"), "\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9");
}

TEST_F(HtmlMarkdown, HtmlStructure) {
  // One page gathers markup that browsers tolerate: unclosed list items, a script end tag in mixed
  // case with a space, and header cells in unusual places.
  write_text(docs / "page.html",
             "<html><head><title>  Page &amp;\n Title </title><style>p{color:red}</style></head><body>"
             "<script>document.write('<b>not this</b>')</script><SCRIPT>x</Script ><p hidden>hidden one</p>"
             "<div style=\"display: none\">hidden two</div><span aria-hidden=\"true\">kept span</span>"
             "<ol start=\"5\"><li>five<li>six<li>seven</ol><p>between</p><ol><li value=\"10\">ten<li>eleven</ol>"
             "<ul><li><p>first para</p><p>second para</p></li></ul>"
             "<table><thead><tr><td>head</td></tr></thead><tr><th>all th</th></tr><tr><td>body</td></tr></table>"
             "<p>Web <img src=\"https://example.com/x.png\" alt=\"remote\"> and <a href=\"https://example.org/\">link</a>"
             " and <a href=\"page2.html\">relative</a> <q>quoted</q></p>"
             "<pre>\n  code  line\r\n</pre></body></html>");
  const std::string html = html_of(docs / "page.html");
  // Runs of white space in the title, the line break included, shrink to one space and the ends
  // are trimmed.
  EXPECT_HAS(html, "<title>Page &amp; Title</title>");
  for (const char* absent : {"not this", "hidden one", "hidden two", "color:red", "<p>x</p>"}) EXPECT_LACKS(html, absent);
  // aria-hidden hides content from screen readers, not from the page, so this text stays while
  // `hidden` and display: none remove theirs.
  EXPECT_HAS(html, "kept span");
  EXPECT_HAS(html, "<ol start=\"5\">\n<li>five</li>\n<li>six</li>\n<li>seven</li></ol>");
  // The second list has no start attribute; its number comes from the value of its first item.
  EXPECT_HAS(html, "<ol start=\"10\">\n<li>ten</li>\n<li>eleven</li></ol>");
  // A list item holds one run of text in the output, so its two paragraphs are joined by a line
  // break instead of nested p elements.
  EXPECT_HAS(html, "<ul>\n<li>first para<br />second para</li></ul>");
  // Two ways into the header: the first row is there because of thead, although its cell is a td,
  // and the second because its cells are all th. The first ordinary row opens the body.
  EXPECT_HAS(html, "<thead>\n<tr><th>head</th></tr>\n<tr><th>all th</th></tr>\n</thead>\n<tbody>\n<tr><td>body</td></tr>");
  // A remote picture is not fetched and leaves its alt text in brackets. The relative link loses
  // its target but keeps its words, and q turns into curly quotation marks.
  EXPECT_HAS(html, "<p>Web [remote] and <a href=\"https://example.org/\">link</a> and relative \u201cquoted\u201d</p>");
  // The line break right after the pre tag and the one before its end are dropped, while the
  // spaces inside the line are kept.
  EXPECT_HAS(html, "<pre><code>  code  line</code></pre>");
}

TEST_F(HtmlMarkdown, HtmlPicturesFromDataFilesAndSvg) {
  png(dir() / "pic.png", 21, 13);
  // -w0 stops base64 from wrapping its output, so the data URL stays on a single line.
  const std::string b64 = shell("base64 -w0 " + q(dir() / "pic.png"), true).out;
  fs::create_directories(docs / "sub dir");
  fs::copy_file(dir() / "pic.png", docs / "sub dir" / "a b.png");
  fs::copy_file(dir() / "pic.png", docs / "near.png");
  // This file really exists, so "[up]" below shows that a path leaving the page's folder is
  // refused, not that the picture was missing.
  fs::copy_file(dir() / "pic.png", dir() / "outside.png");
  write_text(docs / "pics.html",
             "<p><img src=\"data:image/png;base64," + b64 + "\" alt=\"inline\" width=\"200px\"></p>"
             "<p><img src=\"sub%20dir/a%20b.png\" alt=\"sub\"></p>"
             "<svg><image xlink:href=\"near.png\"/></svg>"
             "<p><img src=\"../outside.png\" alt=\"up\"> <img src=\"/etc/x.png\" alt=\"root\"></p>");
  const std::string md = convert("MD", docs / "pics.html");
  EXPECT_HAS(md, "![inline](pics%20files/image1.png)");
  EXPECT_HAS(md, "\\[up\\] \\[root\\]");  // the writer escapes the brackets
  EXPECT_EQ(shell("cmp " + q(docs / "pics files" / "image1.png") + " " + q(dir() / "pic.png")).status, 0);
  // One distinct picture, used three times, is stored once.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs / "pics files"), fs::directory_iterator()), 1);
  // The sources hold no exclamation mark of their own, so three of them mean three pictures: the
  // data URL, the file in the subfolder and the svg image.
  EXPECT_EQ(std::count(md.begin(), md.end(), '!'), 3);
  // The unit is dropped: "200px" in the source becomes the plain number that the width attribute
  // takes.
  EXPECT_HAS(html_of(docs / "pics.html"), "width=\"200\"");
}

TEST_F(HtmlMarkdown, MarkdownFeatures) {
  std::string quotes, ends;
  for (int i = 0; i < 70; ++i) quotes += "> ";
  // Front matter, footnotes, task items, a pipe table, raw HTML, a loose list and an alert share
  // one file, so the test also shows that they do not disturb each other.
  write_text(docs / "notes.md",
             "---\ntitle: \"Quoted Title\"\nauthor: someone\n---\n\n"
             "# First\n\nRefs b[^b], a[^a], b again[^b]. x^2^ and H~2~O and ~~gone~~.\n\n"
             "- [ ] open task\n- [x] done task\n\n"
             "| k | v |\n|---|---|\n| 1 | 2 |\n\n"
             "<table><tr><td>from html</td></tr></table>\n\n"
             "1. loose item\n\n   second paragraph\n\n"
             "> [!WARNING]\n> careful\n\n" +
                 quotes + "deep\n\n[^a]: Note A.\n[^b]: Note B.\n");
  const std::string html = html_of(docs / "notes.md");
  EXPECT_HAS(html, "<title>Quoted Title</title>");
  // Footnotes are numbered by first reference, not by definition: b is met first and gets 1, a
  // gets 2, and the second use of b repeats 1.
  EXPECT_HAS(html, "Refs b<sup>1</sup>, a<sup>2</sup>, b again<sup>1</sup>. x<sup>2</sup> and H<sub>2</sub>O and <del>gone</del>.");
  EXPECT_HAS(html, "<li>\u2610 open task</li>\n<li>\u2611 done task</li>");
  EXPECT_HAS(html, "<thead>\n<tr><th>k</th><th>v</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>");
  // The raw HTML table has no header cells and so gets no thead, unlike the pipe table, whose
  // first row is a header by its syntax.
  EXPECT_HAS(html, "<table>\n<tbody>\n<tr><td>from html</td></tr>");
  EXPECT_HAS(html, "<ol>\n<li>loose item<br />second paragraph</li></ol>");
  EXPECT_HAS(html, "<blockquote>\n<p>careful</p>\n</blockquote>");
  // The alert's marker line is consumed; what remains is an ordinary quote with its text.
  EXPECT_LACKS(html, "WARNING");
  // The notes close the article after a rule, in the order of their numbers, so Note B stands
  // before Note A although it is defined after it.
  EXPECT_HAS(html, "<hr />\n<p><sup>1 </sup>Note B.</p>\n<p><sup>2 </sup>Note A.</p>\n</article>");
  std::size_t levels = 0;
  for (std::size_t at = html.find("<blockquote>"); at != std::string::npos; at = html.find("<blockquote>", at + 1)) ++levels;
  EXPECT_EQ(levels, 1u + 64u);  // the alert's quote and the 64 kept of 70
}

// Code spans inside a superscript, one of them bold: the Markdown keeps the superscript and both
// spans, as a CommonMark reader (pandoc) and our own reader find them.
TEST_F(HtmlMarkdown, CodeSpansInASuperscriptStayApart) {
  write_text(docs / "note.html",
             "<p>Call x<sup><code>lo</code><b><code>hi</code></b></sup> first, then <code>a</code><i><code>b</code></i>.</p>");
  EXPECT_HAS(convert("MD", docs / "note.html"), "x<sup>`lo`</sup>**<sup>`hi`</sup>**");
  // Reads the note.md that the conversion above placed beside note.html, so that step has to come
  // first.
  auto read_back = shell("pandoc -f commonmark -t html --wrap=none " + q(docs / "note.md"));
  ASSERT_EQ(read_back.status, 0) << read_back.out;
  EXPECT_HAS(read_back.out, "x<sup><code>lo</code></sup><strong><sup><code>hi</code></sup></strong> first");
  EXPECT_HAS(read_back.out, "then <code>a</code><em><code>b</code></em>.");
  const std::string ours = html_of(docs / "note.md");
  EXPECT_HAS(ours, "Call x<code>lo</code><strong><code>hi</code></strong> first, then <code>a</code><em><code>b</code></em>.");
}

TEST_F(HtmlMarkdown, OneLargePictureUsedTooOften) {
  // A sparse PNG of exactly 50 MiB: the header is real, the rest zeros.
  png(docs / "big.png", 4, 4);
  // 52428800 is 50 * 1024 * 1024. truncate extends the small PNG without writing the zeros, so the
  // file takes almost no space on disk.
  run("truncate -s 52428800 " + q(docs / "big.png"));
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "![p](big.png)\n\n";
  write_text(docs / "twenty.md", twenty);
  write_text(docs / "many.md", twenty + "![p](big.png)\n");
  // Twenty uses come to 1000 MiB and are accepted; the twenty-first makes 1050 MiB and is refused.
  // It is one file throughout, so the budget counts uses and not distinct pictures.
  EXPECT_EQ(drop("TXT", docs / "twenty.md").value("ok", false), true);
  auto many = drop("TXT", docs / "many.md");
  EXPECT_EQ(many.value("message", ""), "This document has too many large pictures.") << many.dump();
}

TEST(HtmlParser, ManyScriptsTakeLinearTime) {
  // Each script holds tags inside string literals and ends with an upper-case tag that has a space
  // before the bracket. The parser has to search for every end without regard to case, which is
  // where repeated scans of the rest of the page would show.
  const auto page = [](std::size_t bytes) {
    std::string s = "<html><body>";
    while (s.size() < bytes) s += "<script>var a = '</b>' + \"<p>\";</SCRIPT ><p>Some text between the scripts.</p>\n";
    return s + "</body></html>";
  };
  // The parse's own processor time (this thread's), which other processes on the machine do not stretch.
  const auto seconds = [](const std::string& text) {
    const auto cpu = [] {
      timespec ts{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    const double start = cpu();
    DocModel m = read_html_document(text, nullptr);
    EXPECT_FALSE(m.blocks.empty());
    // The time is taken before `m` is destroyed, so freeing the tree of blocks is not part of the
    // measurement.
    return cpu() - start;
  };
  // Eight times the text: a quadratic parser takes sixty-four times as long. A linear one takes about
  // eight times as long in principle, but the larger tree no longer fits the caches and its memory is
  // fresh pages: 16 to 23 times is measured here, so the bound sits between the two.
  const std::string small = page(2'000'000), large = page(16'000'000);
  // The fastest of three runs of each, so a busy machine's pause in one run does not decide.
  const auto best = [&](const std::string& text) { return std::min({seconds(text), seconds(text), seconds(text)}); };
  const double t2 = best(small), t16 = best(large);
  // With 0.1 s for the small page the large one may take up to 4 s; quadratic growth would need
  // about 6.4 s.
  EXPECT_LE(t16, 40 * t2) << "2 MB: " << t2 << " s, 16 MB: " << t16 << " s";
}

TEST(HtmlParser, TreeRules) {
  // A new p or a div closes an open p, td and tr close their predecessors, and a stray end tag of
  // br counts as a br. That is why the elements listed below are siblings under the root and there
  // are three br.
  const auto tree = parse_html_tree(
      "<p>a<p>b<div>c</div><table><tr><td>1<td>2<tr><td>3</table>x < y <br/><br></br>"
      "<img src=q>after<a href=A HREF=B x>t</a>");
  std::string names;
  for (const auto& child : tree.root.children)
    if (const auto* e = child.element()) names += e->name + " ";
  EXPECT_EQ(names, "p p div table br br br img a ");
  const DocXmlElement* table = first_child_element(tree.root, "table");
  ASSERT_TRUE(table);
  std::vector<const DocXmlElement*> rows, cells;
  collect_elements_named(*table, "tr", rows);
  collect_elements_named(*table, "td", cells);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(cells.size(), 3u);
  std::vector<const DocXmlElement*> brs, links;
  collect_elements_named(tree.root, "br", brs);
  EXPECT_EQ(brs.size(), 3u);
  collect_elements_named(tree.root, "a", links);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(get_xml_attribute(*links[0], "href"), "A");
  // Both href attributes and the bare x are kept in the list, but a lookup by name finds the
  // first, so the link leads to A and not B.
  EXPECT_EQ(links[0]->attributes.size(), 3u);
  // A "<" followed by a space opens no tag and stays in the text.
  EXPECT_NE(element_text(tree.root).find("x < y"), std::string::npos);

  std::string deep;
  for (int i = 0; i < 210; ++i) deep += "<div>";
  deep += "text";
  const auto flat = parse_html_tree(deep);
  const DocXmlElement* e = &flat.root;
  int depth = 0;
  // Walks down the first div of each level until there is none, so `depth` is the length of that
  // chain and not the number of div elements in the tree.
  while (const DocXmlElement* d = first_child_element(*e, "div")) {
    e = d;
    ++depth;
  }
  EXPECT_EQ(depth, 200);  // 199 open below the root, then the one that came too deep, as a leaf
  // The first two bytes are the UTF-16 little-endian byte order mark, and each character then
  // takes two bytes. The length 8 must be given, since a plain C string would end at the first
  // zero byte.
  EXPECT_EQ(decode_html_bytes(std::string_view("\xff\xfe<\0p\0>\0", 8)), "<p>");
  EXPECT_TRUE(parse_html_tree("").root.children.empty());
}

}  // namespace
}  // namespace quorla

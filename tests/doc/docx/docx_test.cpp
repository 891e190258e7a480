// The DOCX reader through the driver: packages written by python3's zipfile from XML strings for
// the exact cases, and one written by LibreOffice from an HTML page; outputs checked with python3,
// xmllint and cmp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doc/docx_reader.h"
#include "doc/read.h"
#include "support/driver.h"
#include "support/fixture_folder.h"
#include "support/zip_parts.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;
using Parts = std::map<std::string, std::string>;

// The namespace declarations that the helpers put on the root element of a part, so that fragments
// can use these prefixes without declaring them. The text has no leading space, so a caller puts
// one after the element name. The wpg prefix is not among them; the text box test declares it
// itself.
constexpr const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
                           "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
                           "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
// Ends with a slash because relationships() appends the short type name to it, such as "styles" or
// "hyperlink".
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The body goes in as raw XML. Nothing is escaped or checked, and the tests rely on that to build
// a part whose tags are never closed.
std::string document(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kW + "><w:body>" + body +
         "</w:body></w:document>";
}

// Each tuple holds the id, the short type, the target and whether the target is external. Targets
// are pasted into an attribute unescaped, so an ampersand must already be written as &amp;amp; as
// the rL entry does.
std::string relationships(const std::vector<std::tuple<std::string, std::string, std::string, bool>>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target, external] : rels)
    out += "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + type + "\" Target=\"" + target + "\"" +
           (external ? " TargetMode=\"External\"" : "") + "/>";
  return out + "</Relationships>";
}

// One paragraph with one run. The text must already be valid XML. The xml:space attribute keeps
// leading blanks, which the indented line of the source code sample needs to come through as "
// return 0;".
std::string docx_para(const std::string& text, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r></w:p>";
}
// Takes the style's id, not its name: "Kop1" selects the style named "heading 1" in styles_part().
std::string styled(const std::string& text, const std::string& style) { return docx_para(text, "<w:pStyle w:val=\"" + style + "\"/>"); }
// `num` is a w:numId from numbering_part() and `level` counts from 0, so listed("one.a", 1, 1) is
// an item of the second level.
std::string listed(const std::string& text, int num, int level) {
  return docx_para(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(num) +
                        "\"/></w:numPr>");
}

std::string styles_part() {
  std::string s = std::string("<w:styles ") + kW + ">";
  // w:sz counts half points, so 21 is a body size of 10.5 pt, the value the first test expects
  // from the model.
  s += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Cambria\"/><w:sz w:val=\"21\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  // Heading styles found by their names, whatever their ids.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Kop1\"><w:name w:val=\"heading 1\"/></w:style>";
  // The capital H differs from "heading 1" above on purpose for the lookup: the test expects an h2
  // from this style too, so the match by name cannot depend on case.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"X2\"><w:name w:val=\"Heading 2\"/></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"T\"><w:name w:val=\"Title\"/></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"SC\"><w:name w:val=\"Source Code\"/></w:style>";
  s += "<w:style w:type=\"paragraph\" w:styleId=\"Q\"><w:name w:val=\"Quote\"/></w:style>";
  // A cycle of styles.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:name w:val=\"a\"/><w:basedOn w:val=\"B\"/></w:style>";
  // A is based on B and B on A. A reader that follows basedOn without a stop would never finish on
  // a paragraph of style A, which the first test includes.
  s += "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:name w:val=\"b\"/><w:basedOn w:val=\"A\"/></w:style>";
  // The bold lives in the style alone. The run that uses it has no w:b of its own, so a strong
  // element in the output shows that character styles are resolved.
  s += "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"strong\"/><w:rPr><w:b/></w:rPr></w:style>";
  return s + "</w:styles>";
}

// Numbers 1, 5, 6 and 7 all point to abstract list 10, and 7 alone adds a start override; 9 points
// to the bullet list 20. Level 1 of list 10 has no w:start, and the tests expect it to count from
// 1.
std::string numbering_part() {
  return std::string("<w:numbering ") + kW + ">" +
         "<w:abstractNum w:abstractNumId=\"10\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/></w:lvl>"
         "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
         "<w:abstractNum w:abstractNumId=\"20\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
         "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num>"
         "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"10\"/></w:num>"
         "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"10\"/></w:num>"
         "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"10\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride></w:num>"
         "<w:num w:numId=\"9\"><w:abstractNumId w:val=\"20\"/></w:num>"
         "</w:numbering>";
}

// Builds the footnotes or the endnotes part, depending on the root and element names. The ids are
// what the references in the body name; they are not the numbers shown to the reader, which follow
// the order of the references.
std::string notes_part(const char* root, const char* element, const std::vector<std::pair<int, std::string>>& notes) {
  std::string s = std::string("<w:") + root + " " + kW + ">";
  for (const auto& [id, text] : notes) s += "<w:" + std::string(element) + " w:id=\"" + std::to_string(id) + "\">" + docx_para(text) + "</w:" + element + ">";
  return s + "</w:" + root + ">";
}

// An inline drawing around `inner`, with the alternative text in descr. The extent is in EMU, 9525
// to a pixel at 96 dpi: 1270000 / 9525 is 133.3, hence the width of 133 that the picture test
// looks for.
std::string drawing(const std::string& inner) {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"1270000\" cy=\"635000\"/><wp:docPr id=\"1\" name=\"p\" descr=\"A chart\"/>"
         "<a:graphic><a:graphicData>" + inner + "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// Gives each test a docs folder for its packages. The converted files are read back from that same
// folder, so the tests in here pass file names that differ by stem.
class Docx : public FixtureFolderTest {
 protected:
  fs::path docs;
  void SetUp() override {
    docs = dir() / "docs";
    fs::create_directories(docs);
  }

  // A package with the usual parts; `parts` adds or replaces entries (an empty text removes one).
  fs::path make(const std::string& name, const std::string& body, Parts parts = {}) {
    // The default relationships name an image at media/image1.png, but no such part is among the
    // defaults; a test that shows the picture has to add it through `parts`.
    Parts all = {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", relationships({{"rId1", "officeDocument", "word/document.xml", false}})},
        {"word/document.xml", document(body)},
        {"word/_rels/document.xml.rels",
         relationships({{"rS", "styles", "styles.xml", false},
                        {"rN", "numbering", "numbering.xml", false},
                        {"rF", "footnotes", "footnotes.xml", false},
                        {"rE", "endnotes", "endnotes.xml", false},
                        {"rL", "hyperlink", "https://example.com/a?b=1&amp;c=2", true},
                        {"rX", "hyperlink", "#anchor", true},
                        {"rI", "image", "media/image1.png", false},
                        {"rO", "image", "https://example.com/x.png", true}})},
        {"word/styles.xml", styles_part()},
        {"word/numbering.xml", numbering_part()},
        {"word/footnotes.xml", notes_part("footnotes", "footnote", {{-1, "separator"}, {1, "First footnote"}, {2, "Second footnote"}})},
        {"word/endnotes.xml", notes_part("endnotes", "endnote", {{1, "The endnote"}})},
    };
    // Replacements go in before the empty entries are erased. That order lets
    // {"word/document.xml", ""} take out a default part rather than leave an empty one in the
    // package.
    for (auto& [k, v] : parts) all[k] = v;
    std::erase_if(all, [](const auto& part) { return part.second.empty(); });
    const fs::path out = docs / name;
    write_zip_parts(dir(), out, all);
    return out;
  }

  // The driver's conversion of `file`; the output's text.
  std::string convert(const fs::path& file, const std::string& label) {
    auto run = run_driver(home, "--no-office " + label + " " + q(file));
    auto result = nlohmann::json::parse(run.out, nullptr, false);
    // A failed conversion prints the driver's output and returns an empty text, so the caller's
    // searches for expected text fail as well instead of reading an output left from before.
    EXPECT_EQ(result.value("ok", false), true) << run.out << run.err;
    if (!result.value("ok", false)) return {};
    // The output is expected beside the source, with the same stem: docs/report.docx and the label
    // MD give docs/report.md. A label other than MD or TXT is taken as HTML.
    fs::path placed = docs / (file.stem().string() + "." + (label == "MD" ? "md" : label == "TXT" ? "txt" : "html"));
    return read_text(placed);
  }
  // Joins the message and its detail with a newline. A test that compares with the bare message
  // therefore also checks that there was no detail.
  std::string message(const fs::path& file) {
    auto run = run_driver(home, "--no-office HTML " + q(file));
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    const std::string detail = r.value("detail", "");
    return r.value("message", "") + (detail.empty() ? "" : "\n" + detail);
  }
};

TEST_F(Docx, HeadingsListsNotesLinksAndFields) {
  std::string body;
  body += styled("The Report", "T") + styled("Chapter", "Kop1") + styled("Section", "X2");
  // The second level appears under two different items. It must count 1, 2 under "one" and start
  // again at 1 under "two", while the first level goes on to 2.
  for (auto [level, text] : {std::pair{0, "one"}, {1, "one.a"}, {1, "one.b"}, {0, "two"}, {1, "two.a"}})
    body += listed(text, 1, level);
  body += docx_para("break");
  // Counter 10 stands at 2 after "two", so five-a is 3 and six-b is 4, in one list although their
  // numIds differ. The gap paragraph then ends that list before seven-a.
  body += listed("five-a", 5, 0) + listed("six-b", 6, 0) + docx_para("gap") + listed("seven-a", 7, 0);
  body += listed("bullet", 9, 0);
  // Footnotes and endnotes share one sequence in the order of reference: footnote 1 is 1, the
  // endnote is 2 and footnote 2 is 3. Id 99 has no note in the part, so it must leave no marker.
  body += "<w:p><w:r><w:t>Notes here</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r>"
          "<w:r><w:footnoteReference w:id=\"2\"/></w:r><w:r><w:footnoteReference w:id=\"99\"/></w:r></w:p>";
  // Both relationships are marked external, but the target of rX is just "#anchor". Its text must
  // stay and its link must go.
  body += "<w:p><w:hyperlink r:id=\"rL\"><w:r><w:t>rel link</w:t></w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> and </w:t></w:r>"
          "<w:hyperlink r:id=\"rX\"><w:r><w:t>anchor</w:t></w:r></w:hyperlink></w:p>";
  // A link written as a field: the instruction holds the address and the runs after "separate"
  // hold the visible text. The address must be the first quoted string, not the tip after \o.
  body += "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"https://field.example/x\" \\o \"tip\" </w:instrText></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>field link</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  // With \l the field points to a place inside the document, so the word is kept as plain text.
  body += "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK \\l \"here\"</w:instrText></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>bookmark</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  // PAGE carries a stored result, 7, which is what the output shows. NUMPAGES has no "separate"
  // and no result, so it adds nothing and the paragraph reads "Page 7".
  body += "<w:p><w:r><w:t xml:space=\"preserve\">Page </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
          "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>NUMPAGES</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  // The break sits in the middle of a run, so one source paragraph has to become two with the page
  // break between them.
  body += "<w:p><w:r><w:t>before</w:t><w:br w:type=\"page\"/><w:t>after</w:t></w:r></w:p>";
  // Two F0FC symbols and one F0B7 go in, while the expected paragraph has one tick and one bullet.
  // The first run also has its properties after its content, with w:vanish in them. The last run
  // combines a character style with superscript.
  body += "<w:p><w:r><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/><w:rPr><w:vanish/></w:rPr></w:r><w:r><w:sym w:char=\"F0FC\"/><w:sym w:char=\"F0B7\"/></w:r>"
          "<w:r><w:rPr><w:rStyle w:val=\"Strong\"/><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>sup</w:t></w:r></w:p>";
  // Three neighbouring paragraphs of this style must join into one code block, with line breaks
  // between them and the indent kept.
  body += styled("int main() {", "SC") + styled("  return 0;", "SC") + styled("}", "SC");
  body += styled("cyclic styles read", "A") + styled("quoted", "Q");
  const fs::path file = make("report.docx", body);

  const std::string html = convert(file, "HTML");
  // xmllint accepts only well-formed XML, so an unclosed tag or a bare ampersand in the HTML fails
  // here even if the expected pieces below are all found.
  EXPECT_EQ(shell("xmllint --noout " + q(docs / "report.html")).status, 0);
  for (const char* expected :
       {"<title>The Report</title>", "<h1>The Report</h1>", "<h1>Chapter</h1>", "<h2>Section</h2>",
        "<ol>\n<li>one<ol>\n<li>one.a</li>\n<li>one.b</li></ol>\n</li>\n<li>two<ol>\n<li>two.a</li></ol>\n</li></ol>",
        // numIds 5 and 6 share abstract list 10, and its counter, which numId 1 left at 2.
        "<p>break</p>\n<ol start=\"3\">\n<li>five-a</li>\n<li>six-b</li></ol>",
        "<ul>\n<li>bullet</li></ul>", "<a href=\"https://example.com/a?b=1&amp;c=2\">rel link</a> and anchor",
        "<a href=\"https://field.example/x\">field link</a>", "<p>bookmark</p>", "<p>Page 7</p>",
        "<p>before</p>\n<div class=\"pb\"></div>\n<p>after</p>", "<p>\u2713\u2022<strong><sup>sup</sup></strong></p>",
        "<pre><code>int main() {\n  return 0;\n}</code></pre>", "<p>cyclic styles read</p>",
        "<blockquote>\n<p>quoted</p>\n</blockquote>",
        "<p>Notes here<sup>123</sup></p>",  // the three markers, one superscript run once tidied
        "<hr />\n<h2>Notes</h2>\n<p><sup>1 </sup>First footnote</p>\n<p><sup>2 </sup>The endnote</p>\n<p><sup>3 </sup>Second footnote</p>"})
    EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n---\n" << html;
  // numId 7 has a start override: it counts on its own from 1.
  EXPECT_NE(html.find("<p>gap</p>\n<ol>\n<li>seven-a</li></ol>"), std::string::npos) << html;

  // Nested items must be indented by three spaces, the width of "1. ", for Markdown to read them
  // as children of the item above.
  const std::string md = convert(file, "MD");
  EXPECT_NE(md.find("```\nint main() {\n  return 0;\n}\n```"), std::string::npos) << md;
  EXPECT_NE(md.find("1. one\n   1. one.a\n   2. one.b\n2. two\n   1. two.a"), std::string::npos) << md;
  // The text output ends its lines with CR LF, and the note markers stay as plain digits right
  // after the word.
  const std::string txt = convert(file, "TXT");
  EXPECT_NE(txt.find("Notes here123\r\n"), std::string::npos) << txt;

  // The body font and size come from the styles part.
  auto model = read_docx(read_text(file));
  // Stops the test here when reading fails, because the next lines dereference the model.
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(model->body_font, "Cambria");
  // 21 half points divided by 2. The value 10.5 is exact in a float, so a plain comparison works.
  EXPECT_EQ(model->body_size, 10.5f);
}

TEST_F(Docx, TablesTextBoxesPicturesAndDepth) {
  // A picture of 30 by 20 pixels. Its size differs from the 133 pixels of the drawing's extent, so
  // the width in the HTML shows which of the two was used.
  run("vips black px.v 30 20 --bands 3 && vips copy px.v image1.png");
  const auto cell = [](const std::string& text, const std::string& tcpr = "") {
    return "<w:tc>" + (tcpr.empty() ? "" : "<w:tcPr>" + tcpr + "</w:tcPr>") + docx_para(text) + "</w:tc>";
  };
  const std::string header = "<w:trPr><w:tblHeader/></w:trPr>";
  std::string table = "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>";
  // One cell across the three grid columns, in the first of two header rows. Both rows must land
  // in thead, and this cell must get colspan 3.
  table += "<w:tr>" + header + cell("H1", "<w:gridSpan w:val=\"3\"/>") + "</w:tr>";
  table += "<w:tr>" + header + cell("a") + cell("b") + cell("c") + "</w:tr>";
  table += "<w:tr>" + cell("top", "<w:vMerge w:val=\"restart\"/>") + cell("x") + cell("y") + "</w:tr>";
  // This cell continues the merge begun by "top", so its own text must not show. The output keeps
  // an empty cell in its place, which holds z and w in the second and third columns.
  table += "<w:tr>" + cell("hidden", "<w:vMerge/>") + cell("z") + cell("w") + "</w:tr></w:tbl>";

  std::string boxes;
  // Six boxes in one drawing, to pass a limit: the checks below want boxes 1 to 4 in order and no
  // box 5.
  for (int i = 1; i <= 6; ++i)
    boxes += "<wps:wsp><wps:txbx><w:txbxContent>" + docx_para("box " + std::to_string(i)) + "</w:txbxContent></wps:txbx></wps:wsp>";
  std::string body = table;
  // The boxes hang inside a paragraph that has text of its own. The text is expected first, then
  // each box as a separate paragraph. The wpg prefix is declared here because kW lacks it.
  body += "<w:p><w:r><w:t>around</w:t></w:r>" + drawing("<wpg:wgp xmlns:wpg=\"g\">" + boxes + "</wpg:wgp>") + "</w:p>";
  body += "<w:p>" + drawing("<pic:pic><pic:blipFill><a:blip r:embed=\"rI\"/></pic:blipFill></pic:pic>") + "</w:p>";
  // r:link with an external target, where the line above uses r:embed. The picture must be left
  // out, its address must not reach the HTML, and the text after it must stay.
  body += "<w:p>" + drawing("<pic:pic><pic:blipFill><a:blip r:link=\"rO\"/></pic:blipFill></pic:pic>") + "<w:r><w:t>no linked picture</w:t></w:r></w:p>";
  std::string nested = docx_para("deepest");
  // Tables nested 70 deep go beyond what is read: the innermost text is dropped, but the
  // conversion succeeds and the paragraph after the table survives. Compare deep.docx in the next
  // test, which is refused as a whole.
  for (int i = 0; i < 70; ++i) nested = "<w:tbl><w:tr><w:tc>" + nested + "</w:tc></w:tr></w:tbl>";
  body += nested + docx_para("after the deep table");
  // A part text that starts with "file:" names a file whose bytes go into the package; the cmp
  // below relies on this.
  const fs::path file = make("layout.docx", body, {{"word/media/image1.png", "file:" + (dir() / "image1.png").string()}});

  const std::string html = convert(file, "HTML");
  EXPECT_EQ(shell("xmllint --noout " + q(docs / "layout.html")).status, 0);
  EXPECT_NE(html.find("<table>\n<thead>\n<tr><th colspan=\"3\">H1</th></tr>\n<tr><th>a</th><th>b</th><th>c</th></tr>\n</thead>\n"
                      "<tbody>\n<tr><td>top</td><td>x</td><td>y</td></tr>\n<tr><td></td><td>z</td><td>w</td></tr>\n</tbody>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<p>around</p>\n<p>box 1</p>\n<p>box 2</p>\n<p>box 3</p>\n<p>box 4</p>\n"), std::string::npos) << html;
  EXPECT_EQ(html.find("box 5"), std::string::npos);
  EXPECT_NE(html.find("alt=\"A chart\" width=\"133\" />"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>no linked picture</p>"), std::string::npos);
  EXPECT_EQ(html.find("example.com/x.png"), std::string::npos);
  EXPECT_NE(html.find("<p>after the deep table</p>"), std::string::npos);
  EXPECT_EQ(html.find("deepest"), std::string::npos);

  // Called for the files it writes, not for its text: the Markdown conversion puts the pictures
  // into the folder "layout files" beside the output.
  convert(file, "MD");
  // The embedded picture must come out byte for byte as it went in, not encoded again.
  EXPECT_EQ(shell("cmp " + q(docs / "layout files" / "image1.png") + " " + q(dir() / "image1.png")).status, 0);
  // The blank in the folder's name has to be written as %20, since a plain one would break the
  // Markdown link.
  EXPECT_NE(read_text(docs / "layout.md").find("![A chart](layout%20files/image1.png)"), std::string::npos);
}

TEST_F(Docx, MessagesAndTheMainPartFromRels) {
  write_text(docs / "nozip.docx", "this is not a zip file at all");
  const fs::path no_main = make("nomain.docx", "", {{"word/document.xml", ""}});
  const fs::path damaged = make("damaged.docx", "", {{"word/document.xml", "<a><b></a>"}});
  // The root element is well formed but empty, which separates a missing body from a damaged part.
  const fs::path no_body = make("nobody.docx", "", {{"word/document.xml", std::string("<w:document ") + kW + "/>"}});
  // The main part is there, its packed data overwritten half-way: damaged, not missing.
  const fs::path unpackable = make("unpackable.docx", "<w:p><w:r><w:t>some text to pack</w:t></w:r></w:p>");
  damage_zip_entry(unpackable, "word/document.xml");
  std::string deep;
  // The elements are never closed, so the part is malformed as well. The expected message is the
  // one about complexity, so the depth must be noticed before the missing end tags are.
  for (int i = 0; i < 300; ++i) deep += "<w:sdt>";
  const fs::path too_deep = make("deep.docx", deep);
  // rfind with position 0 tests for a prefix; the rest of the detail is left open because it comes
  // from the code that opens the archive.
  EXPECT_EQ(message(docs / "nozip.docx").rfind("This Word file could not be read.\ninvalid Zip archive", 0), 0u)
      << message(docs / "nozip.docx");
  EXPECT_EQ(message(no_main), "This Word file has no document inside.");
  EXPECT_EQ(message(damaged).rfind("This Word file is damaged.\nXML error at ", 0), 0u) << message(damaged);
  EXPECT_EQ(message(no_body), "This Word file has no body.");
  EXPECT_EQ(message(unpackable).rfind("This Word file is damaged.\n", 0), 0u) << message(unpackable);
  // The failure must come from unpacking the entry. An XML error here would mean that broken data
  // had been passed on to the parser.
  EXPECT_EQ(message(unpackable).find("XML"), std::string::npos) << message(unpackable);
  EXPECT_EQ(message(too_deep), "This document is too complex to read.");
  // The first check before LibreOffice gives the reader's own answers. It only scans the tags, so
  // the damaged part is refused for the body it lacks; the reader then says what is wrong.
  for (const fs::path& file : {docs / "nozip.docx", no_main, no_body, unpackable, too_deep}) {
    auto first = check_docx_first(file);
    ASSERT_FALSE(first.ok()) << file;
    EXPECT_EQ(first.error(), message(file)) << file;
  }
  // Here only the refusal is checked, because for this file the two messages may differ.
  EXPECT_FALSE(check_docx_first(damaged).ok());

  // The officeDocument relationship names another part, written with a leading slash.
  const fs::path moved = make("moved.docx", "",
                              {{"_rels/.rels", relationships({{"rId1", "officeDocument", "/word/document2.xml", false}})},
                               {"word/document.xml", document(docx_para("wrong part"))},
                               {"word/document2.xml", document("<w:p><w:hyperlink r:id=\"r9\"><w:r><w:t>right part</w:t></w:r></w:hyperlink></w:p>")},
                               {"word/_rels/document2.xml.rels", relationships({{"r9", "hyperlink", "https://two.example/", true}})}});
  // The default name holds a decoy text, so finding "right part" shows that the relationship was
  // followed. The id r9 exists only in document2.xml.rels, so a working link also shows that the
  // relationships were looked up by the name of the part actually used.
  const std::string html = convert(moved, "HTML");
  EXPECT_NE(html.find("<a href=\"https://two.example/\">right part</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("wrong part"), std::string::npos);
}

// Some writers put one body per section into the main part; every one is read, in order.
TEST_F(Docx, EveryBodyOfTheMainPartIsRead) {
  const std::string two = std::string("<w:document ") + kW + "><w:body>" + styled("Harbour report", "Kop1") +
                          docx_para("First section.") + "<w:sectPr/></w:body><w:body>" +
                          docx_para("Second section, after the first.") + "<w:sectPr/></w:body></w:document>";
  const fs::path file = make("sections.docx", "", {{"word/document.xml", two}});
  // Compares the whole output, so the section properties and the step from one body to the next
  // must add nothing, and the second body must follow the first.
  EXPECT_EQ(convert(file, "MD"), "# Harbour report\n\nFirst section.\n\nSecond section, after the first.\n");
  EXPECT_TRUE(check_docx_first(file).ok());
}

TEST_F(Docx, ADocumentWrittenByLibreOffice) {
  run("vips black px.v 12 8 --bands 3 && vips copy px.v pic.png");
  // -w0 turns off line wrapping, so the text can go into the data URI of the page in one piece.
  const std::string png_b64 = shell("base64 -w0 " + q(dir() / "pic.png"), true).out;
  write_text(dir() / "page.html",
             "<html><head><title>Made by Writer</title></head><body><h1>Big heading</h1><h2>Smaller</h2>"
             "<p>Some <b>bold</b> and <i>italic</i> and a <a href=\"https://example.org/\">link</a>.</p>"
             "<ul><li>apple</li><li>pear</li></ul><ol><li>first</li><li>second</li></ol>"
             "<table border=\"1\"><tr><th>k</th><th>v</th></tr><tr><td>1</td><td>2</td></tr></table>"
             "<p><img src=\"data:image/png;base64," + png_b64 + "\" width=\"12\" height=\"8\" alt=\"pixel\"></p></body></html>");
  // The profile lies in the test's own folder, apart from the user's settings and from any office
  // already running. The same command runs a second time only if the first one reports failure.
  run("soffice --headless -env:UserInstallation=file://" + (dir() / "profile").string() +
      " --infilter='HTML (StarWriter)' --convert-to docx --outdir " + q(docs) + " page.html >/dev/null 2>&1 || "
      "soffice --headless -env:UserInstallation=file://" + (dir() / "profile").string() +
      " --infilter='HTML (StarWriter)' --convert-to docx --outdir " + q(docs) + " page.html >/dev/null 2>&1");
  // The output of soffice is thrown away, so the file itself is the proof that the conversion
  // worked; without it the rest has nothing to read.
  ASSERT_TRUE(fs::exists(docs / "page.docx"));
  const std::string md = convert(docs / "page.docx", "MD");
  for (const char* expected : {"# Big heading", "## Smaller", "**bold**", "*italic*", "[link](https://example.org/)",
                               "- apple", "- pear", "1. first", "2. second", "| k | v |", "| 1 | 2 |", "page%20files/image1.png"})
    EXPECT_NE(md.find(expected), std::string::npos) << expected << "\n---\n" << md;
  // The picture must survive the way through HTML, DOCX and Markdown at its 12 pixels of width.
  // The newline belongs to what vipsheader prints.
  EXPECT_EQ(shell("vipsheader -f width " + q(docs / "page files" / "image1.png"), true).out, "12\n");
}

}  // namespace
}  // namespace quorla

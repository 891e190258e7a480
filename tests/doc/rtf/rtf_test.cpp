// The RTF reader: small hand-written files as a table of cases checked on the model, and a file
// written by LibreOffice converted through the driver (outputs checked with xmllint and vipsheader).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "doc/picture_budget.h"
#include "doc/rtf_reader.h"
#include "support/driver.h"
#include "support/fixture_folder.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

// Runs as "text" with their marks: *bold*, /italic/, _underline_, ~strike~, `code`, ^super^, ,sub,,
// [text](link), and "|" for a line break.
std::string runs_text(const std::vector<DocRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    // A run that holds no TextRun prints as "|" and skips the marks below.
    const auto* t = std::get_if<TextRun>(&r);
    if (!t) {
      out += "|";
      continue;
    }
    std::string s = t->text;
    // Each mark wraps what the lines before it built, so bold sits innermost and the link
    // outermost: an italic, underlined "u" comes out as "_/u/_". The expected strings in the cases
    // depend on this order. The text itself is not escaped, so a literal "*" looks the same as a
    // mark.
    if (t->bold) s = "*" + s + "*";
    if (t->italic) s = "/" + s + "/";
    if (t->underline) s = "_" + s + "_";
    if (t->strike) s = "~" + s + "~";
    if (t->code) s = "`" + s + "`";
    if (t->superscript) s = "^" + s + "^";
    if (t->subscript) s = "," + s + ",";
    if (t->link) s = "[" + s + "](" + *t->link + ")";
    out += s;
  }
  return out;
}

// One line per block: "P text", "H2 text", "L0 text" (ordered "O0#3 text"), "T[a|b][c|d]",
// "Q(P text)", "IMG png 1x1 w72", "PAGE", "RULE".
std::string summary(const std::vector<DocBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    // The newline goes before every block but the first, so a summary never ends in one and an
    // empty model gives "".
    if (!out.empty()) out += "\n";
    if (const auto* p = b.get<Paragraph>()) out += "P " + runs_text(p->runs);
    else if (const auto* h = b.get<Heading>()) out += "H" + std::to_string(h->level) + " " + runs_text(h->runs);
    else if (const auto* l = b.get<ListItem>())
      out += (l->ordered ? "O" : "L") + std::to_string(l->level) + (l->start ? "#" + std::to_string(*l->start) : "") +
             " " + runs_text(l->runs);
    else if (const auto* t = b.get<Table>()) {
      // Rows follow each other with no separator. A cell is summarised by the same function, so a
      // cell of two blocks has a newline inside its brackets, as in "T[P a\nIMG png 1x1]".
      out += "T";
      for (const auto& row : t->rows) {
        out += "[";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + summary(row[i].blocks);
        out += "]";
      }
    } else if (const auto* q = b.get<Quote>()) out += "Q(" + summary(q->blocks) + ")";
    else if (const auto* pic = b.get<Picture>()) {
      out += "IMG " + pic->format + " " + std::to_string(pic->pixel_width) + "x" + std::to_string(pic->pixel_height);
      // fmt prints the shortest form of the number, so widths read "w72" and "w0.72", where
      // std::to_string would pad a floating-point value with zeros. A picture without a width gets
      // no "w" part.
      if (pic->width) out += " w" + fmt::format("{}", *pic->width);
    } else if (b.get<PageBreak>()) out += "PAGE";
    else if (b.get<Rule>()) out += "RULE";
    else out += "?";
  }
  return out;
}

// Wraps the body in a minimal header and reads it. The space after "\ansi" ends that control word;
// without it a body starting with letters would become part of the word. The picture budget is
// reset first so that one case does not depend on the pictures read before it.
std::string read_summary(const std::string& body) {
  reset_picture_budget();
  auto model = read_rtf("{\\rtf1\\ansi " + body + "}");
  // EXPECT is used because ASSERT cannot return from a function with a result. A failed read also
  // returns "", which one case expects, so this line is what tells the two apart.
  EXPECT_TRUE(model.ok()) << model.error();
  return model ? summary(model->blocks) : "";
}

// A 1x1 PNG as hexadecimal text.
const std::string kPngHex =
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c4944415408d763f8cfc0000003010100"
    "c9fe92ef0000000049454e44ae426082";

// One font for each way a font changes the text: in \f2 (charset 204) the byte c0 reads as a
// Cyrillic letter, in \f1 (charset 2) the byte b7 becomes a bullet and 61 an alpha, and text in
// \f3 (\fmodern) is marked as code.
const std::string kFonts = "{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset2 Symbol;}{\\f2\\fcharset204 Times;}"
                           "{\\f3\\fmodern Courier New;}}";
// Style names that test the heading rule: the case of the name does not matter, 12 is held to
// level 6 and 0 to level 1, and "heading two" has no digits and stays a paragraph. Number 10 is a
// character style, so a paragraph with \s10 must not become a heading.
const std::string kStyles = "{\\stylesheet{\\s0 Normal;}{\\s1 heading 2;}{\\s2 Heading 12;}{\\s3 heading 0;}"
                            "{\\s4 heading two;}{\\s5 Title;}{\\s6 Intense Quote;}{\\*\\cs10 heading 1;}}";

// Several cases pin the limits put on numbers. A goal width of 1440 twips is 72 points; a scale of
// 50 gives 36, a scale of 0 counts as 1 percent (0.72) and 5000 as 1000 percent (720).
// \outlinelevel8 would be level 9 and is held to 6, while \outlinelevel9 means body text. \ilvl12
// is held to 8. The list text "1.2." gives the start number 12, its digits joined, and "a)" makes
// an ordered item with no start number.
TEST(RtfReader, TextFormattingAndStructure) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Text, code pages and Unicode.
      {"caf\\'e9\\~x", "P caf\xc3\xa9\xc2\xa0x"},
      {"\\u8220\\'93a", "P \xe2\x80\x9c" "a"},
      {"\\uc0\\u8220\\'93", "P \xe2\x80\x9c\xe2\x80\x9c"},
      {"\\u-4064?", "P \xef\x80\xa0"},
      {"\\u55357?\\u56832?", "P \xf0\x9f\x98\x80"},
      {"\\u55357\\u56832 x", "P x"},
      {kFonts + "\\f2\\'c0\\f1\\'b7\\'61a", "P \xd0\x90\xe2\x80\xa2\xce\xb1" "a"},
      {"\\ansicpg1251\\'c0", "P \xd0\x90"},
      {"a\\tab b\\emdash\\lquote q\\rdblquote\\line c", "P a\tb\xe2\x80\x94\xe2\x80\x98q\xe2\x80\x9d|c"},
      {"\\u8220\\par x", "P \xe2\x80\x9c"},  // the "\par" ends the paragraph and leaves the skip to "x"
      // Formatting.
      {"\\b bold\\b0  plain \\i\\ul u\\ulnone\\i0 \\strike s\\strike0 \\super 2\\nosupersub \\sub 3",
       "P *bold* plain _/u/_~s~^2^,3,"},
      {kFonts + "\\f3 mono\\f0  sans", "P `mono` sans"},
      {"{\\v hidden}shown{\\b\\plain  p}", "P shown p"},
      // Paragraphs, headings and the title.
      {"One\\par Two", "P One\nP Two"},
      {kStyles + "\\pard\\s1 A\\par\\pard\\s2 B\\par\\pard\\s3 C\\par\\pard\\s4 D\\par\\pard\\s10 E\\par",
       "H2 A\nH6 B\nH1 C\nP D\nP E"},
      {"\\pard\\outlinelevel0 A\\par\\pard\\outlinelevel8 B\\par\\pard\\outlinelevel9 C\\par", "H1 A\nH6 B\nP C"},
      {kStyles + "\\pard\\s6 Q\\par\\page\\pard after", "Q(P Q)\nPAGE\nP after"},
      {"a\\page b", "P a\nPAGE\nP b"},
      // Lists from the list text and the list words.
      {"{\\listtext\\pard 1.\\tab}First\\par{\\listtext a)\\tab}Second\\par{\\pntext 1.2.\\tab}Third\\par"
       "{\\listtext \\'95\\tab}Dot\\par\\pard\\ls1\\ilvl2 Deep\\par\\pard\\ilvl12 Deeper\\par",
       "O0#1 First\nO0 Second\nO0#12 Third\nL0 Dot\nL2 Deep\nL8 Deeper"},
      // Tables.
      {"\\intbl A\\cell B\\cell\\row\\pard After\\par", "T[P A|P B]\nP After"},
      {"\\intbl A\\cell B\\row", "T[P A|P B]"},
      {"\\intbl\\row\\pard x\\par", "P x"},
      {"\\intbl A\\nestcell B\\nestrow C\\cell\\row", "T[P A\tB|C]"},
      // Fields.
      {"{\\field{\\*\\fldinst HYPERLINK \"https://example.org/a b\"}{\\fldrslt word}} tail",
       "P [word](https://example.org/a b) tail"},
      {"{\\field{\\*\\fldinst { HYPERLINK https://example.org/x \\\\o \"tip\"}}{\\fldrslt {\\ul w}}}",
       "P [_w_](https://example.org/x)"},
      {"{\\field{\\*\\fldinst HYPERLINK \"page.html\"}{\\fldrslt rel}}", "P rel"},
      {"{\\field{\\*\\fldinst HYPERLINK \\\\l \"mark\"}{\\fldrslt mark}}", "P mark"},
      {"{\\field{\\*\\fldinst HYPERLINK}{\\fldrslt alone}}", "P alone"},
      // Skipped and ignorable destinations.
      {"{\\*\\generator Writer;}{\\info{\\title T}}{\\*\\unknown x}{\\*\\b bold}{\\header h}text", "P text"},
      {"{\\*\\fldinst HYPERLINK x}body", "P body"},
      // Raw bytes never open or close groups.
      {"a\\bin5 {}}{xb", "P ab"},
      // Pictures: size from the goal width and scale, the sniffed format wins over the declared kind.
      {"x{\\pict\\pngblip\\picwgoal1440 " + kPngHex + "}y", "P x\nIMG png 1x1 w72\nP y"},
      {"{\\pict\\pngblip\\picwgoal1440\\picscalex50 " + kPngHex + "}", "IMG png 1x1 w36"},
      {"{\\pict\\pngblip\\picwgoal1440\\picscalex0 " + kPngHex + "}", "IMG png 1x1 w0.72"},
      {"{\\pict\\pngblip\\picwgoal1440\\picscalex5000 " + kPngHex + "}", "IMG png 1x1 w720"},
      {"{\\pict\\jpegblip{\\*\\blipuid 0123abcd}" + kPngHex + "}", "IMG png 1x1"},
      {"{\\pict\\wmetafile8 " + kPngHex + "}{\\pict " + kPngHex + "}{\\pict\\jpegblip 0102}", ""},
      {"{\\*\\shppict{\\pict\\pngblip " + kPngHex + "}}{\\nonshppict{\\pict\\pngblip " + kPngHex + "}}",
       "IMG png 1x1"},
      {"\\intbl a{\\pict\\pngblip " + kPngHex + "}\\cell\\row", "T[P a\nIMG png 1x1]"},
      // Footnotes: the number in the text, the notes section at the end; an empty one keeps its number.
      {"Text{\\footnote Note.\\par Second.}\\par More{\\footnote}{\\footnote Last}",
       "P Text^1^\nP More^23^\nRULE\nH2 Notes\nP ^1 ^Note.\nP Second.\nP ^3 ^Last"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the body printed with it shows which
  // case failed.
  for (const auto& c : cases) EXPECT_EQ(read_summary(c.body), c.expected) << c.body;
}

TEST(RtfReader, HeaderTitleAndNesting) {
  // The header must be the very first bytes and in lower case: a byte order mark, a leading space,
  // a cut word, an empty input and capitals are all refused with the same message.
  for (const std::string bad : {"\xef\xbb\xbf{\\rtf1 x}", " {\\rtf1 x}", "{\\rt", "", "{\\RTF1 x}"}) {
    auto model = read_rtf(bad);
    ASSERT_FALSE(model.ok()) << bad;
    EXPECT_EQ(model.error(), "This RTF file could not be read.\nmissing {\\rtf header");
  }
  // The header alone is enough, with no version digit and no closing brace, and gives an empty
  // model instead of an error.
  auto empty = read_rtf("{\\rtf");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->blocks.empty());
  EXPECT_FALSE(empty->title);

  // The first paragraph in the Title style names the document, its line break turned into a
  // newline. A second one does not replace it, and both still appear as level 1 headings.
  auto titled = read_rtf("{\\rtf1" + kStyles + "\\pard\\s5 The\\line Title\\par\\pard\\s5 Again\\par}");
  ASSERT_TRUE(titled.ok());
  EXPECT_EQ(titled->title, "The\nTitle");
  EXPECT_EQ(summary(titled->blocks), "H1 The|Title\nH1 Again");

  // The outer group counts: 400 groups are read, the 401st "{" ends the reading.
  const std::string deep = "{\\rtf1 before\\par" + std::string(399, '{') + "inner\\par{lost" + std::string(400, '}');
  auto nested = read_rtf(deep);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(summary(nested->blocks), "P before\nP inner");
  // With the outer group, the last of these 400 braces is the 401st, so "lost" is never reached.
  // Passing the limit is no error: the blocks read before it are kept.
  auto nested_more = read_rtf("{\\rtf1 before\\par" + std::string(400, '{') + "lost}");
  ASSERT_TRUE(nested_more.ok());
  EXPECT_EQ(summary(nested_more->blocks), "P before");
}

// Runs the real driver on a file and reads the JSON it prints. Tests that expect a failure use
// drop and look at the result themselves; convert also expects success and returns "detail" as the
// path of the file written.
class RtfDriver : public FixtureFolderTest {
 protected:
  nlohmann::json drop(const std::string& label, const fs::path& file) {
    auto run = run_driver(home, "--no-office " + label + " " + q(file));
    // The last argument turns exceptions off, so output that is not JSON comes back as a discarded
    // value and the next line can show what the driver printed.
    auto r = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << run.out << run.err;
    return r;
  }
  fs::path convert(const std::string& label, const fs::path& file) {
    auto r = drop(label, file);
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    return r.value("detail", "");
  }
};

// Prints the part sought and the whole text on failure. Both arguments are evaluated again for
// that message, so pass plain values, not calls with effects.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (part) << "\n---\n" << (text)

TEST_F(RtfDriver, AFileWrittenByLibreOffice) {
  // The picture must exist before LibreOffice loads the page that refers to it. Its 40x30 size is
  // checked again at the end of the Markdown part.
  run("vips black px.v 40 30 --bands 3 && vips copy px.v pic.png");
  write_text(dir() / "page.html",
             "<html><head><meta charset=\"utf-8\"><title>Office page</title></head><body><h1>Harvest</h1>"
             "<p>See <a href=\"https://example.org/farm\">the farm</a> and caf\xc3\xa9.</p>"
             "<ul><li>apple</li><li>pear</li></ul><ol><li>first</li><li>second</li></ol>"
             "<table border=\"1\"><tr><td>k1</td><td>v1</td></tr><tr><td>k2</td><td>v2</td></tr></table>"
             "<p><img src=\"pic.png\" width=\"40\" height=\"30\"></p></body></html>");
  fs::create_directories(dir() / "docs");
  // A profile inside the test's folder keeps this run apart from the user's own LibreOffice. The
  // input filter opens the page as a Writer text document.
  const std::string soffice = "soffice --headless -env:UserInstallation=file://" + (dir() / "profile").string() +
                              " --infilter='HTML (StarWriter)' --convert-to rtf --outdir docs page.html >/dev/null 2>&1";
  // The second run happens only if the first exits with an error.
  run(soffice + " || " + soffice);
  const fs::path rtf = dir() / "docs" / "page.rtf";
  ASSERT_TRUE(fs::exists(rtf));

  const fs::path md_path = convert("MD", rtf);
  const std::string md = read_text(md_path);
  // LibreOffice's heading style is bold, so the heading's text comes as a bold run.
  EXPECT_TRUE(std::regex_search(md, std::regex("(^|\n)# .*Harvest"))) << md;
  for (const char* part : {"[the farm](https://example.org/farm)", "caf\xc3\xa9", "- apple", "- pear",
                           "1. first", "2. second", "| k1 | v1 |", "| k2 | v2 |", "![]("})
    EXPECT_HAS(md, part);
  // The picture lands in the Markdown's folder with its size.
  const auto at = md.find("![](");
  ASSERT_NE(at, std::string::npos);
  // "![](" is four characters long, so the reference starts at at + 4 and runs to the next ")":
  // for "![](a.png)" at 0 the bracket is at 9 and the length is 9 - 0 - 4 = 5.
  std::string ref = md.substr(at + 4, md.find(')', at) - at - 4);
  // Only "%20" is decoded, since the reference is used here as a file name.
  for (auto sp = ref.find("%20"); sp != std::string::npos; sp = ref.find("%20")) ref.replace(sp, 3, " ");
  auto info = shell("vipsheader " + q(md_path.parent_path() / ref));
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_HAS(info.out, "40x30");

  const fs::path html_path = convert("HTML", rtf);
  // Without --html, xmllint parses the page as XML, so it must be well formed: each tag closed and
  // attributes quoted.
  auto lint = shell("xmllint --noout " + q(html_path));
  EXPECT_EQ(lint.status, 0) << lint.out;
  const std::string html = read_text(html_path);
  EXPECT_TRUE(std::regex_search(html, std::regex("<h1>[^\n]*Harvest"))) << html;
  for (const char* part : {"href=\"https://example.org/farm\"", "<ul>", "<ol>", "<td>k2</td>",
                           "<img"})
    EXPECT_HAS(html, part);

  // A damaged copy: the header cut off gives the reader's message; the body cut short still converts.
  const std::string bytes = read_text(rtf);
  // Dropping three bytes leaves the file starting with "tf", so the header test fails although the
  // rest is intact.
  write_text(dir() / "docs" / "headless.rtf", bytes.substr(3));
  auto r = drop("TXT", dir() / "docs" / "headless.rtf");
  // The default is true here, so a result without "ok" fails the check too; convert uses false for
  // the same reason.
  EXPECT_EQ(r.value("ok", true), false);
  EXPECT_EQ(r.value("message", ""), "This RTF file could not be read.") << r.dump();
  write_text(dir() / "docs" / "cut.rtf", bytes.substr(0, bytes.size() / 2));
  EXPECT_TRUE(drop("TXT", dir() / "docs" / "cut.rtf").value("ok", false));
  // Cut inside its header, before any text: damaged, not an empty document saved as "bad.md".
  write_text(dir() / "docs" / "bad.rtf", bytes.substr(0, 40));
  auto bad = drop("MD", dir() / "docs" / "bad.rtf");
  EXPECT_EQ(bad.value("ok", true), false) << bad.dump();
  EXPECT_EQ(bad.value("message", ""), "This RTF file could not be read.") << bad.dump();
  EXPECT_FALSE(fs::exists(dir() / "docs" / "bad.md"));
}

// 1440 twips are one inch, which is 72 points in the model and 96 CSS pixels in the page. The
// picture is a single pixel wide, so 96 can only come from the goal width.
TEST_F(RtfDriver, HandWrittenPictureWidthInHtml) {
  write_text(dir() / "pic.rtf", "{\\rtf1 {\\pict\\pngblip\\picwgoal1440 " + kPngHex + "}}");
  const std::string html = read_text(convert("HTML", dir() / "pic.rtf"));
  EXPECT_HAS(html, "width=\"96\"");
}

}  // namespace
}  // namespace quorla

// The plain-text, Markdown and HTML writers on small models: the cases where a writer could go
// wrong (escaping, list nesting, table layout, picture files, header rows), as tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doc/blocks.h"
#include "doc/writers.h"

namespace quorla {
namespace {

// Builds small models from a few blocks and compares whole output strings, so a changed newline,
// space or escape fails a case. The helpers make runs, list items, cells and pictures; model_of
// wraps blocks in a DocModel for the text and Markdown writers, while html_body hands the blocks
// straight to the HTML body writer. Both markdown and html_body link pictures as data URIs, which
// keeps file names out of the expected strings. Only the test of picture folders calls the writer
// that returns separate files.
Paragraph para(std::string text) { return Paragraph{{plain_run(std::move(text))}}; }

// An empty start leaves the number to the writer; a given one, such as 3, is expected to appear as
// the first number.
ListItem item(std::string text, std::uint8_t level, bool ordered, std::optional<std::uint32_t> start = {}) {
  ListItem li;
  li.runs = {plain_run(std::move(text))};
  li.level = level;
  li.ordered = ordered;
  li.start = start;
  return li;
}

DocCell cell(std::string text, std::uint64_t span = 1) { return DocCell{{para(std::move(text))}, span}; }

Picture picture(std::vector<std::uint8_t> bytes, std::string format = "png") {
  Picture p;
  p.data = std::move(bytes);
  p.format = std::move(format);
  return p;
}

DocModel model_of(std::vector<DocBlock> blocks) {
  DocModel m;
  m.blocks = std::move(blocks);
  return m;
}

std::string markdown(std::vector<DocBlock> blocks) { return write_markdown_document(model_of(std::move(blocks)), make_data_uri_link); }

// The writer appends to its out argument, so it starts from an empty string here and the result
// holds the body alone, without the page around it.
std::string html_body(std::vector<DocBlock> blocks) {
  std::string out;
  write_html_body(blocks, out, make_data_uri_link);
  return out;
}

TEST(TextWriter, LayoutOfBlocks) {
  Table people;
  people.rows = {{cell("Name"), cell("Age")}, {cell("Bob"), cell("7")}};
  // The 50-character cell is wider than the 40 columns a cell is padded to. It is written whole
  // and pushes "y" right, while "a" in the next row gets 39 spaces of padding plus the gap of 2.
  // The third column is empty in both rows and leaves no trailing spaces.
  Table wide;
  wide.rows = {{cell(std::string(50, 'x')), cell("y"), cell("")}, {cell("a"), cell("b"), cell("")}};
  Quote inner{{Code{"c1\n\nc2"}}};
  struct Case {
    std::vector<DocBlock> blocks;
    std::string text;
  };
  // With start 3 at three levels the marker changes by depth: "3.", then "c.", then "iii.", each
  // level indented by 4 spaces. In the last case the trailing no-break space is trimmed, and the
  // empty paragraph and blank code add no text and no blank line.
  const Case cases[] = {
      {{}, "\r\n"},
      {{people}, "Name  Age\r\nBob   7\r\n"},
      {{wide}, std::string(50, 'x') + "  y\r\na" + std::string(39, ' ') + "  b\r\n"},
      {{para("first"), para("second")}, "first\r\n\r\nsecond\r\n"},
      {{para("a"), PageBreak{}, para("b")}, "a\r\n\r\nb\r\n"},
      {{item("x", 0, false), item("y", 0, false), para("p"), PageBreak{}, item("z", 0, false)},
       "- x\r\n- y\r\n\r\np\r\n\r\n- z\r\n"},
      {{ListItem{{plain_run("a"), LineBreak{}, plain_run("b")}, 2, false, {}}},
       "        - a\r\n          b\r\n"},
      {{item("a", 0, true, 3), item("b", 1, true, 3), item("c", 2, true, 3)}, "3. a\r\n    c. b\r\n        iii. c\r\n"},
      {{Quote{{para("q"), inner}}}, "    q\r\n\r\n            c1\r\n            \r\n            c2\r\n"},
      {{picture({1}), Rule{}}, "[picture]\r\n\r\n" + std::string(40, '-') + "\r\n"},
      {{para("text \u00a0 "), Paragraph{}, Code{"  \n"}}, "text\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_text_document(model_of(c.blocks)), c.text);
}

TEST(MarkdownWriter, EscapesAndInlineMarks) {
  // A code span needs a fence longer than any backtick run inside it, so one backtick in the text
  // calls for two around it.
  TextRun code{"a`b"};
  code.code = true;
  // Text that begins with a backtick also needs a space inside the fence, or the backtick would
  // join the fence.
  TextRun tick_start{"`x"};
  tick_start.code = true;
  TextRun bold_italic{"x"};
  bold_italic.bold = bold_italic.italic = true;
  // Markdown marks must touch the text they enclose, so the spaces move outside them: " x " in
  // bold becomes " **x** ".
  TextRun spaced{" x "};
  spaced.bold = true;
  // Code spans keep the marks around them, and two of them never touch.
  TextRun sup_code{"a"}, sup_bold_code{"b"}, bold_code{"x"}, code_b{"b"};
  sup_code.code = sup_bold_code.code = bold_code.code = code_b.code = true;
  sup_code.superscript = sup_bold_code.superscript = true;
  sup_bold_code.bold = bold_code.bold = true;
  TextRun linked_bold{"bold"}, linked_plain{" plain"};
  linked_bold.bold = true;
  // Neighbouring runs with the same link share one pair of brackets, and a line break splits them
  // into two links. In the address the space and the closing parenthesis are percent-encoded,
  // since either could end the link early.
  linked_bold.link = linked_plain.link = "https://e.example/a b(c)";
  linked_bold.underline = true;
  struct Case {
    std::vector<DocRun> runs;
    std::string md;
  };
  // Escapes depend on position. "1." opens a list only at the start of a line, and CommonMark
  // allows at most nine digits there, so the ten-digit number stays as it is. The underscore
  // inside snake_case is left alone, while the one that leads a word is escaped.
  const Case cases[] = {
      {{plain_run("1. x")}, "1\\. x\n"},
      {{plain_run("12")}, "12\n"},
      {{plain_run("1.")}, "1\\.\n"},
      {{plain_run("1234567890. x")}, "1234567890. x\n"},
      {{plain_run("# not a heading")}, "\\# not a heading\n"},
      {{plain_run("+ plus")}, "\\+ plus\n"},
      {{plain_run("snake_case _lead [x] ~~s~ a*b <t>")}, "snake_case \\_lead \\[x\\] \\~~s~ a\\*b \\<t\\>\n"},
      {{plain_run("a"), LineBreak{}, plain_run("- b")}, "a\\\n\\- b\n"},
      {{code}, "``a`b``\n"},
      {{tick_start}, "`` `x ``\n"},
      {{plain_run("E"), sup_code, sup_bold_code}, "E<sup>`a`</sup>**<sup>`b`</sup>**\n"},
      {{bold_code, plain_run(" and "), code_b}, "**`x`** and `b`\n"},
      {{code, code_b}, "``a`b``<!-- -->`b`\n"},
      {{bold_italic}, "***x***\n"},
      {{plain_run("a"), spaced, plain_run("b")}, "a **x** b\n"},
      {{linked_bold, linked_plain}, "[**bold** plain](https://e.example/a%20b(c%29)\n"},
      {{linked_bold, LineBreak{}, linked_plain}, "[**bold**](https://e.example/a%20b(c%29)\\\n[ plain](https://e.example/a%20b(c%29)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown({Paragraph{c.runs}}), c.md);
  // Levels outside 1 to 6 are clamped: 0 becomes 1 and 9 becomes 6.
  EXPECT_EQ(markdown({Heading{0, {plain_run("h")}}, Heading{9, {plain_run("h")}}}), "# h\n\n###### h\n");
  EXPECT_EQ(markdown({Code{"x ``` y"}}), "````\nx ``` y\n````\n");
  EXPECT_EQ(markdown({}), "\n");
}

TEST(MarkdownWriter, ListIndentsQuotesAndTables) {
  // A child is indented by the width of its parent's marker: "1. " takes 3 columns, so "- b"
  // starts after 3 spaces.
  EXPECT_EQ(markdown({item("a", 0, true), item("b", 1, false)}), "1. a\n   - b\n");
  // A skipped level counts as 2 columns: 3 for "1. " and 2 for the missing level make 5.
  EXPECT_EQ(markdown({item("a", 0, true), item("b", 2, false)}), "1. a\n     - b\n");
  EXPECT_EQ(markdown({item("a", 1, false)}), "  - a\n");
  EXPECT_EQ(markdown({item("a", 0, false), PageBreak{}, item("b", 1, false)}), "- a\n\n  - b\n");
  EXPECT_EQ(markdown({ListItem{{plain_run("a"), LineBreak{}, plain_run("b")}, 0, true, 7}}), "7. a\\\n   b\n");
  EXPECT_EQ(markdown({Quote{{para("a"), Quote{{para("b")}}}}}), "> a\n>\n> > b\n");

  Table t;
  // The span of 2 becomes "A" and an empty cell, which makes three columns, and the shorter second
  // row is filled up to match. A pipe inside a cell is escaped, and paragraphs are joined by a br
  // tag because a Markdown row must stay on one line.
  t.rows = {{cell("A", 2), cell("B")}, {DocCell{{para("x|y"), para("z")}, 1}}};
  EXPECT_EQ(markdown({t}), "| A |  | B |\n|---|---|---|\n| x\\|y<br>z |  |  |\n");
  Table empty;
  EXPECT_EQ(markdown({para("p"), empty}), "p\n");
}

TEST(MarkdownWriter, PictureFolderLinksAndFiles) {
  Table t;
  t.rows = {{DocCell{{picture({1, 2, 3})}, 1}}};
  // The first picture and the one inside the table have the same bytes, so they share image1.png;
  // the different bytes in the last one make image2.jpg.
  DocModel m = model_of({picture({1, 2, 3}), t, picture({9}, "jpg")});
  auto result = write_markdown_with_pictures(m, "50% (x)");
  EXPECT_EQ(result.text,
            "![](50%25%20%28x%29/image1.png)\n\n| ![](50%25%20%28x%29/image1.png) |\n|---|\n\n"
            "![](50%25%20%28x%29/image2.jpg)\n");
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].file_name, "image1.png");
  EXPECT_EQ(result.files[1].file_name, "image2.jpg");
  EXPECT_EQ(result.files[1].bytes, std::vector<std::uint8_t>{9});
  // Two bytes fill three base64 digits and one pad sign, hence "YWI=".
  EXPECT_EQ(make_data_uri_link(picture({'a', 'b'}, "svg")), "data:image/svg+xml;base64,YWI=");
  EXPECT_EQ(media_type_of_picture_format("bmp"), "application/octet-stream");

  nlohmann::json row = nlohmann::json::array();
  sheet_cells_to_json({{"1", true}, {"x", false}}, row);
  EXPECT_EQ(row.dump(), R"([["1","r"],["x","l"]])");
  EXPECT_EQ(take_digit_prefix("42nd"), "42");
}

TEST(HtmlWriter, ListsNestAndClose) {
  struct Case {
    std::vector<DocBlock> blocks;
    std::string html;
  };
  // A nested list sits inside its parent's li, which closes only after it. An item that starts at
  // level 2 gets a bare ul and li for each level above it, so the nesting stays valid.
  const Case cases[] = {
      {{item("a", 0, false), item("b", 0, false)}, "<ul>\n<li>a</li>\n<li>b</li></ul>\n"},
      {{item("a", 0, false), item("b", 1, false), item("c", 0, false)},
       "<ul>\n<li>a<ul>\n<li>b</li></ul>\n</li>\n<li>c</li></ul>\n"},
      {{item("a", 2, false)}, "<ul><li><ul><li><ul>\n<li>a</li></ul>\n</li></ul>\n</li></ul>\n"},
      {{item("a", 0, true, 3), item("b", 0, true)}, "<ol start=\"3\">\n<li>a</li>\n<li>b</li></ol>\n"},
      {{item("a", 0, false), item("b", 0, true), para("p")},
       // Numbering counts every item of the run, bullets too.
       "<ul>\n<li>a</li></ul>\n<ol start=\"2\">\n<li>b</li></ol>\n<p>p</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_body(c.blocks), c.html);
}

TEST(HtmlWriter, TablesPicturesAndRuns) {
  Table t;
  t.header_rows = 1;
  // A span of 0 is written without a colspan. A cell with one paragraph holds bare text, while one
  // with two keeps the p tags to separate them.
  t.rows = {{cell("h", 2)}, {cell("a"), DocCell{{para("x"), para("y")}, 0}}};
  EXPECT_EQ(html_body({t}),
            "<table>\n<thead>\n<tr><th colspan=\"2\">h</th></tr>\n</thead>\n<tbody>\n"
            "<tr><td>a</td><td><p>x</p>\n<p>y</p></td></tr>\n</tbody>\n</table>\n");
  // More header rows than rows: the head still closes.
  Table all_head;
  all_head.header_rows = 5;
  all_head.rows = {{cell("h")}};
  EXPECT_EQ(html_body({all_head}), "<table>\n<thead>\n<tr><th>h</th></tr>\n</thead>\n</table>\n");

  Picture p = picture({'a', 'b'});
  // 150 comes out as 200, four thirds of it, the ratio of CSS pixels to points.
  p.width = 150;
  p.alt = "a \"chart\"";
  EXPECT_EQ(html_body({p}), "<p><img src=\"data:image/png;base64,YWI=\" alt=\"a &quot;chart&quot;\" width=\"200\" /></p>\n");

  TextRun all{"x&y"};
  all.bold = all.italic = all.code = true;
  TextRun l1{"1"}, l2{"2"};
  l1.link = l2.link = "https://e.example/?a=1&b=2";
  EXPECT_EQ(write_html_link({all}), "<strong><em><code>x&amp;y</code></em></strong>");
  EXPECT_EQ(write_html_link({l1, l2}), "<a href=\"https://e.example/?a=1&amp;b=2\">12</a>");
  EXPECT_EQ(write_html_link({l1, LineBreak{}, l2}),
            "<a href=\"https://e.example/?a=1&amp;b=2\">1</a><br /><a href=\"https://e.example/?a=1&amp;b=2\">2</a>");
  EXPECT_EQ(html_body({Heading{0, {plain_run("h")}}, Heading{8, {}}, PageBreak{}, Rule{}, Code{"<x>\n"}}),
            "<h1>h</h1>\n<h6></h6>\n<div class=\"pb\"></div>\n<hr />\n<pre><code>&lt;x&gt;\n</code></pre>\n");
}

TEST(HtmlWriter, PageSkeleton) {
  // This pins the exact length of the stylesheet, so an edit that changes its length must update
  // the number too.
  EXPECT_EQ(html_stylesheet().size(), 612u);
  const std::string page = write_html_document(DocModel{});
  EXPECT_NE(page.find("<title>Document</title>\n"), std::string::npos);
  EXPECT_NE(page.find("<article>\n</article>\n</body>\n</html>\n"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"", 0), 0u);
}

}  // namespace
}  // namespace quorla

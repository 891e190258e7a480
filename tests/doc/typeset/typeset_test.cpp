// Documents to PDF and pictures through the typesetting helper: a DOCX made by python-docx through
// the driver (checked with qpdf, pdfinfo, pdffonts, pdftotext), pictures of a text file (vipsheader),
// the retry without pictures, deep nesting, landscape, the engine's messages, a cancel while the
// helper works, Apple Pages packages, and LibreOffice Writer first where it is installed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "doc/blocks.h"
#include "doc/long_words.h"
#include "doc/typeset.h"
#include "doc/typeset_fonts.h"
#include "doc/typeset/typeset_fixture.h"
#include "support/zip_parts.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

class Typeset : public TypesetDropTest {
 protected:
  static std::string message_of(const nlohmann::json& r) {
    const std::string detail = r.value("detail", "");
    return r.value("message", "") + (detail.empty() ? "" : "\n" + detail);
  }
  // A PDF written to a file, its text as pdftotext reads it.
  std::string pdf_text(const std::vector<std::uint8_t>& pdf, const std::string& pages = "") {
    write_bytes(dir() / "t.pdf", pdf);
    return out("pdftotext " + pages + " " + q(dir() / "t.pdf") + " -");
  }
  // Each word's left edge and bottom, in points from the top left of the page, in reading order.
  struct Word {
    std::string text;
    double x = 0, y = 0;
  };
  std::vector<Word> words_of(const fs::path& pdf) {
    std::vector<Word> words;
    std::istringstream in(out("pdftotext -bbox " + q(pdf) + " -"));
    for (std::string line; std::getline(in, line);) {
      auto at = line.find("<word xMin=\"");
      if (at == std::string::npos) continue;
      const double x = std::stod(line.substr(at + 12));
      const double y = std::stod(line.substr(line.find("yMax=\"") + 6));
      const auto open = line.find('>') + 1;
      words.push_back({line.substr(open, line.find("</word>") - open), x, y});
    }
    return words;
  }
};

DocModel paragraphs(const std::vector<std::string>& texts) {
  DocModel m;
  for (const auto& t : texts) m.blocks.push_back(Paragraph{{plain_run(t)}});
  return m;
}

TEST_F(Typeset, DocxToPdfThroughTheDriver) {
  python(R"(
import docx, docx.oxml, docx.opc.constants, zlib, struct
def png(w, h):
    raw = b''.join(b'\x00' + bytes([40, 120, 200]) * w for _ in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open('blue.png', 'wb').write(png(64, 32))
d = docx.Document()
d.styles['Normal'].font.name = 'Calibri'
d.add_heading('Quarterly Report', 0)
d.add_heading('Figures', 1)
p = d.add_paragraph('Plain then ')
p.add_run('bold words').bold = True
p = d.add_paragraph('See ')
r_id = p.part.relate_to('https://example.org/q', docx.opc.constants.RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
link = docx.oxml.OxmlElement('w:hyperlink')
link.set(docx.oxml.ns.qn('r:id'), r_id)
run = docx.oxml.OxmlElement('w:r'); t = docx.oxml.OxmlElement('w:t'); t.text = 'the site'; run.append(t); link.append(run)
p._p.append(link)
d.add_paragraph('# * [ ] \\ $ @ _')
d.add_picture('blue.png')
t = d.add_table(rows=121, cols=3)
for c, name in enumerate(['Region', 'Quarter', 'Revenue']): t.cell(0, c).text = name
trPr = t.rows[0]._tr.get_or_add_trPr()
trPr.append(docx.oxml.OxmlElement('w:tblHeader'))
for r in range(1, 121):
    for c in range(3): t.cell(r, c).text = 'r%d c%d' % (r, c)
d.save('report.docx')
)");
  auto r = drop("--no-office PDF " + q(dir() / "report.docx"));
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  const fs::path pdf = dir() / "report.pdf";
  EXPECT_EQ(shell("qpdf --check " + q(pdf)).status, 0) << shell("qpdf --check " + q(pdf)).out;
  const std::string info = out("pdfinfo " + q(pdf));
  EXPECT_NE(info.find("Title:           Quarterly Report\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         Quorla\n"), std::string::npos) << info;
  EXPECT_EQ(info.find("CreationDate"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  const std::string xmp = out("pdfinfo -meta " + q(pdf));
  EXPECT_NE(xmp.find("<xmp:CreatorTool>Quorla</xmp:CreatorTool>"), std::string::npos) << xmp;
  const std::string fonts = out("pdffonts " + q(pdf));
  EXPECT_NE(fonts.find("+Carlito "), std::string::npos) << fonts;
  // Each sign is set as it stands; -raw keeps the spaces between them.
  const std::string first = out("pdftotext -raw -l 1 " + q(pdf) + " -");
  EXPECT_NE(first.find("# * [ ] \\ $ @ _"), std::string::npos) << first;
  EXPECT_NE(first.find("bold words"), std::string::npos);
  // The table runs over a page break: its header row is printed again at the top of page 2.
  const std::string second = out("pdftotext -f 2 -l 2 -layout " + q(pdf) + " -");
  EXPECT_NE(second.find("Region"), std::string::npos) << second;
  EXPECT_EQ(out("pdfimages -list " + q(pdf) + " | tail -n +3 | wc -l"), "1\n");
  EXPECT_NE(out("qpdf --qdf --object-streams=disable " + q(pdf) + " - | grep -a -c 'example.org/q'"), "0\n");
}

TEST_F(Typeset, TextToPicturesOneOrAFolder) {
  write_text(dir() / "one.txt", "A single page of text.");
  auto one = drop("--no-office PNG " + q(dir() / "one.txt"));
  ASSERT_EQ(one.value("ok", false), true) << one.dump();
  EXPECT_EQ(out("vipsheader -f width " + q(dir() / "one.png")), "1240\n");
  // Form feeds make pages: several pages give a numbered folder.
  write_text(dir() / "three.txt", "first\fsecond\fthird");
  auto three = drop("--no-office JPG " + q(dir() / "three.txt"));
  ASSERT_EQ(three.value("ok", false), true) << three.dump();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir() / "three")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(out("vipsheader -f width " + q(dir() / "three" / names.front())), "1240\n");
}

TEST_F(Typeset, APictureTheEngineCannotReadIsRetriedAsItsAltText) {
  DocModel m = paragraphs({"Before the picture."});
  Picture broken;
  broken.data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2, 3};
  broken.format = "png";
  broken.alt = "its alt text";
  Table table;
  table.rows = {{DocCell{{broken}, 1}}};
  m.blocks.push_back(table);
  auto pdf = typeset_document_pdf(m, Paper::A4, false, nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_NE(pdf_text(*pdf).find("[its alt text]"), std::string::npos);

  // The engine's messages reach the user as text only (no hints, no positions), after the sentence.
  auto bad = compile_template_pdf("#let d = json(\"/data.json\")\n#d.missing\n#image(\"/img/none.png\")",
                                  {{"/data.json", {'{', '}'}}}, false, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("The PDF could not be made.\n")) << bad.error();
  EXPECT_EQ(bad.error().find("hint"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find("quorla-typst"), std::string::npos) << bad.error();
}

TEST(LongWords, OnlyWordsWiderThanTheirLineGetPlacesToBreak) {
  const std::string zw(kWordBreakMark);
  // 30 letters, a mark after every 4.
  const std::string thirty = "abcdefghijabcdefghijabcdefghij";
  std::string every_four;
  for (std::size_t i = 0; i < thirty.size(); ++i) every_four += (i && i % 4 == 0 ? zw : "") + thirty.substr(i, 1);
  struct Case {
    const char* what;
    std::string text;
    double width;
    std::string want;  // "" : unchanged
  } cases[] = {
      {"a word that fits", "short words stay whole", 100, ""},
      {"too long (30 x 4.4 pt): a mark every 4 (a quarter of 120 / 6.6, floored)", thirty, 120, every_four},
      {"only the long word of several", "ok " + thirty + " ok", 120, "ok " + every_four + " ok"},
      {"a narrow column: every character", "abcdef", 5, "a" + zw + "b" + zw + "c" + zw + "d" + zw + "e" + zw + "f"},
      {"a combining mark stays with its letter", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 5,
       "e\xCC\x81" + zw + "e\xCC\x81" + zw + "e\xCC\x81"},
      {"nor is a joined emoji split", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "ab", 5,
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" + zw + "a" + zw + "b"},
  };
  for (const auto& c : cases) {
    bool marked = false;
    const std::string got = mark_long_words(c.text, c.width, 11, &marked);
    EXPECT_EQ(got, c.want.empty() ? c.text : c.want) << c.what;
    EXPECT_EQ(marked, !c.want.empty()) << c.what;
  }
  // Code is cut at its column count, as an editor wraps; a tab and a wide character count two.
  EXPECT_EQ(wrap_code_lines("abcdefg\nxy\n", 3), "abc\ndef\ng\nxy\n");
  EXPECT_EQ(wrap_code_lines("\tab", 3), "\ta\nb");
  EXPECT_EQ(wrap_code_lines("\xE4\xB8\x80\xE4\xB8\x80", 3), "\xE4\xB8\x80\n\xE4\xB8\x80");
  EXPECT_EQ(wrap_code_lines("fits", 4), "fits");
}

TEST_F(Typeset, TabsBecomeSpaceAndLongWordsBreakWithoutLosingACharacter) {
  write_text(dir() / "tabs.txt", "col1\tcol2\nalpha\tbeta\n");
  python(R"(
import base64, docx, random
from docx.shared import Inches
from docx.enum.text import WD_TAB_ALIGNMENT
random.seed(7)
d = docx.Document()
toc = d.styles.add_style('Contents', docx.enum.style.WD_STYLE_TYPE.PARAGRAPH)
toc.paragraph_format.tab_stops.add_tab_stop(Inches(6), WD_TAB_ALIGNMENT.RIGHT)
d.add_paragraph('Introduction\t7', style='Contents')
d.add_paragraph('Results and discussion\t12', style='Contents')
p = d.add_paragraph('Qty\tItem')
p.paragraph_format.tab_stops.add_tab_stop(Inches(2))
d.add_paragraph('Token ' + ''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(300)) + ' end')
d.add_paragraph('https://example.org/' + ''.join(random.choice('abcdefghijklmnopqrstuvwxyz0123456789') for _ in range(180)))
t = d.add_table(rows=2, cols=3)
t.cell(0, 0).text = 'Name'; t.cell(0, 1).text = 'Notes'; t.cell(0, 2).text = 'Size'
t.cell(1, 0).text = 'a'; t.cell(1, 1).text = 'L' * 150; t.cell(1, 2).text = '3'
narrow = d.add_table(rows=1, cols=2)
narrow.autofit = False
for column, inches in zip(narrow.columns, (0.6, 5.4)):
    column.width = Inches(inches)
    for cell in column.cells: cell.width = Inches(inches)
narrow.cell(0, 0).text = 'M' * 40
narrow.cell(0, 1).text = 'the wide column'
d.save('words.docx')
data = base64.b64encode(bytes(random.randrange(256) for _ in range(3000))).decode()
open('code.md', 'w').write('# Embedded\n\n```\n<img src="data:image/png;base64,' + data + '">\n```\n')
open('data.txt', 'w').write(data)
)");
  auto saved = drop("--no-office PDF " + q(dir() / "tabs.txt") + " " + q(dir() / "words.docx") + " " + q(dir() / "code.md"));
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  auto squeezed = [](std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return text;
  };
  // Tabs: the words stand apart, where the stops put them.
  const std::string tabs = out("pdftotext -layout " + q(dir() / "tabs.pdf") + " -");
  EXPECT_EQ(tabs.find("col1col2"), std::string::npos) << tabs;
  EXPECT_TRUE(std::regex_search(tabs, std::regex("col1 {2,}col2\n+alpha {2,}beta"))) << tabs;
  const std::string words = out("pdftotext -layout " + q(dir() / "words.pdf") + " -");
  for (const char* line : {"Introduction", "Results and discussion"}) {
    const auto at = words.find(line);
    ASSERT_NE(at, std::string::npos) << words;
    const std::string rest = words.substr(at, words.find('\n', at) - at);
    EXPECT_GE(rest.find_last_not_of(' '), 80u) << "the number sits at the right stop: " << rest;
  }
  EXPECT_EQ(words.find("QtyItem"), std::string::npos) << words;
  // Long words: every character is on the page, no mark among them.
  const std::string all = squeezed(out("pdftotext " + q(dir() / "words.pdf") + " -"));
  EXPECT_EQ(all.find("\xE2\x80\x8B"), std::string::npos);
  EXPECT_NE(all.find(std::string(150, 'L')), std::string::npos) << all;
  // In a column narrower than its even share the word breaks at the column's own width.
  EXPECT_NE(all.find(std::string(40, 'M')), std::string::npos) << all;
  EXPECT_FALSE(std::regex_search(words, std::regex("M{12}"))) << words;
  shell("cd " + q(dir()) + " && /usr/bin/python3 -c \"import docx; d = docx.Document('words.docx'); "
        "open('expect.txt', 'w').write(d.paragraphs[3].text.split()[1] + '\\n' + d.paragraphs[4].text + '\\n')\"");
  std::istringstream expected(read_text(dir() / "expect.txt"));
  for (std::string word; std::getline(expected, word);) {
    ASSERT_GE(word.size(), 200u);
    EXPECT_NE(all.find(word), std::string::npos) << word << "\n" << all;
  }
  const std::string code = squeezed(out("pdftotext " + q(dir() / "code.pdf") + " -"));
  EXPECT_NE(code.find("base64," + read_text(dir() / "data.txt")), std::string::npos) << code;
  EXPECT_EQ(shell("qpdf --check " + q(dir() / "code.pdf")).status, 0);

  // The text outputs keep the tab itself.
  auto txt = drop("--no-office TXT " + q(dir() / "words.docx"));
  ASSERT_EQ(txt.value("ok", false), true) << txt.dump();
  EXPECT_NE(read_text(dir() / "words.txt").find("Introduction\t7"), std::string::npos);
}

// A deflated PNG of `side` x `side` black pixels, written without holding its pixels: zeros deflate
// to the same block again and again, and their Adler-32 is known.
std::string huge_black_png_script(int side) {
  return fmt::format(R"(
import struct, zlib
side = {0}
row = side * 3 + 1
chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
co = zlib.compressobj(9, zlib.DEFLATED, -15)
rows = 100
co.compress(bytes(row * rows)); co.flush(zlib.Z_FULL_FLUSH)
block = co.compress(bytes(row * rows)) + co.flush(zlib.Z_FULL_FLUSH)
total = row * side
body = b'\x78\xda' + block * (side // rows) + co.flush() + struct.pack('>I', ((total % 65521) << 16) | 1)
open('huge.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0))
                             + chunk(b'IDAT', body) + chunk(b'IEND', b''))
)", side);
}

TEST_F(Typeset, APictureTooLargeToDecodeIsLeftOutBeforeTheHelperIsHandedIt) {
  // The header claims 60,000 x 60,000: decoded, 10.8 GB.
  python(huge_black_png_script(60000));
  ASSERT_NE(out("vipsheader " + q(dir() / "huge.png")).find("60000x60000 uchar, 3 bands"), std::string::npos);
  DocModel m = paragraphs({"Before the picture."});
  Picture huge;
  const std::string bytes = read_text(dir() / "huge.png");
  huge.data.assign(bytes.begin(), bytes.end());
  huge.format = "png";
  huge.pixel_width = huge.pixel_height = 60000;
  huge.alt = "the huge one";
  m.blocks.push_back(huge);
  m.blocks.push_back(Paragraph{{plain_run("After the picture.")}});
  ASSERT_TRUE(typeset_document_pdf(paragraphs({"warm"}), Paper::A4, false, nullptr));
  const int pid = typesetting_helper_pid();
  const unsigned starts = typesetting_helper_starts();
  auto pdf = typeset_document_pdf(m, Paper::A4, false, nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  const std::string text = pdf_text(*pdf);
  EXPECT_NE(text.find("[the huge one]"), std::string::npos) << text;
  EXPECT_NE(text.find("After the picture."), std::string::npos) << text;
  // The helper never saw it: the same one is running, none was started again.
  EXPECT_EQ(typesetting_helper_pid(), pid);
  EXPECT_EQ(typesetting_helper_starts(), starts);
  // Pictures within the pixels still print, and the budget counts each use.
  SerializeState state;
  Picture fine = huge;
  fine.pixel_width = fine.pixel_height = 7000;  // 49 million pixels
  DocModel twice;
  twice.blocks = {fine, fine, fine};
  make_template_data(state, twice, Paper::A4, false);
  EXPECT_EQ(state.pictures.size(), 2u);
}

TEST_F(Typeset, DeepNestingLandscapeAndLiteralMarkup) {
  auto nest = [](int tables, int quotes) {
    std::vector<DocBlock> inner = {Paragraph{{plain_run("core")}}};
    for (int i = 0; i < quotes; ++i) inner = {Quote{std::move(inner)}};
    for (int i = 0; i < tables; ++i) {
      Table t;
      t.rows = {{DocCell{std::move(inner), 1}, DocCell{{Paragraph{{plain_run("x")}}}, 1}}};
      inner = {std::move(t)};
    }
    DocModel m;
    m.blocks = std::move(inner);
    return m;
  };
  struct Case {
    int tables, quotes;
  } cases[] = {{11, 0}, {8, 9}, {0, 66}, {12, 0}};
  for (const auto& c : cases) {
    auto pdf = typeset_document_pdf(nest(c.tables, c.quotes), Paper::A4, false, nullptr);
    ASSERT_TRUE(pdf) << c.tables << " tables, " << c.quotes << " quotes: " << pdf.error();
    EXPECT_NE(pdf_text(*pdf).find("core"), std::string::npos) << c.tables << " " << c.quotes;
  }
  DocModel m = paragraphs({"#set text(red) *bold?* $x$ @ref <label> [link](x) \\ _u_ // not a comment"});
  m.blocks.push_back(Code{"#import \"/etc/passwd\"\n  indented"});
  m.blocks.push_back(PageBreak{});
  m.blocks.insert(m.blocks.begin(), PageBreak{});
  auto pdf = typeset_document_pdf(m, Paper::Letter, true, nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  const std::string text = pdf_text(*pdf);
  EXPECT_NE(text.find("#set text(red) *bold?* $x$ @ref <label> [link](x) \\ _u_ // not a comment"), std::string::npos)
      << text;
  EXPECT_NE(text.find("#import \"/etc/passwd\""), std::string::npos) << text;
  // Page breaks at the start and the end make no empty pages; landscape letter is 792 x 612.
  const std::string info = out("pdfinfo " + q(dir() / "t.pdf"));
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("792 x 612 pts (letter)"), std::string::npos) << info;
  EXPECT_EQ(info.find("Title:"), std::string::npos) << info;
}

// List items: the marker at 0.25 in per level plus 0.25 in from the margin, the text 0.25 in
// further, and the wrapped lines of an item under its text, not under its marker.
TEST_F(Typeset, ListMarkersAndTextSitInTheirColumns) {
  DocModel m;
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "wrapping ";
  m.blocks.push_back(ListItem{{plain_run("first " + long_text)}, 0, true});
  // A marker wider than its column ("xxxviii.") does not move its text out of line.
  m.blocks.push_back(ListItem{{plain_run("wide " + long_text)}, 2, true, 38});
  m.blocks.push_back(ListItem{{plain_run("deep")}, 8, false});
  auto pdf = typeset_document_pdf(m, Paper::A4, false, nullptr);
  ASSERT_TRUE(pdf) << pdf.error();
  write_bytes(dir() / "l.pdf", *pdf);
  const std::vector<Word> words = words_of(dir() / "l.pdf");
  ASSERT_GE(words.size(), 4u);
  auto find = [&](const std::string& text) {
    auto w = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
    EXPECT_NE(w, words.end()) << text;
    return w == words.end() ? Word{} : *w;
  };
  const Word marker = find("1."), first = find("first"), bullet = words[words.size() - 2], deep = find("deep");
  EXPECT_NEAR(marker.x, 72 + 18, 0.5);
  EXPECT_NEAR(first.x, 72 + 36, 0.5);
  EXPECT_NEAR(marker.y, first.y, 0.5);  // on the same baseline
  EXPECT_NEAR(bullet.x, 72 + 2.25 * 72, 0.5);
  EXPECT_NEAR(deep.x, 72 + 2.5 * 72, 0.5);
  // The first word of the item's second line starts under its first word.
  auto second_line = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.y > first.y + 5; });
  ASSERT_NE(second_line, words.end());
  EXPECT_NEAR(second_line->x, first.x, 0.5);
  const Word roman = find("xxxviii."), wide = find("wide");
  EXPECT_NEAR(roman.x, 72 + 0.75 * 72, 0.5);
  EXPECT_NEAR(wide.x, 72 + 72, 0.5);
  auto wide_second = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.y > wide.y + 5; });
  ASSERT_NE(wide_second, words.end());
  EXPECT_NEAR(wide_second->x, wide.x, 0.5);
}

// A DOCX row that starts after skipped grid columns (gridBefore) or stops before the last ones
// (gridAfter): each cell stays in its own columns, as LibreOffice lays the table out, and the
// skipped places are left empty; a long word set in its wide column stays whole on one line.
TEST_F(Typeset, CellsAfterSkippedGridColumnsKeepTheirColumns) {
  python(R"(
import docx
from docx.shared import Inches
from docx.oxml import OxmlElement, parse_xml
from docx.oxml.ns import qn, nsdecls
d = docx.Document()
d.add_paragraph('Before the table.')
t = d.add_table(rows=3, cols=3)
t.style = 'Table Grid'
widths = [Inches(0.8), Inches(4.0), Inches(0.8)]
for col, w in zip(t._tbl.tblGrid.findall(qn('w:gridCol')), widths):
    col.set(qn('w:w'), str(int(w.twips)))
for r in t.rows:
    for c, w in zip(r.cells, widths):
        c.width = w
for c, text in zip(t.rows[0].cells, ['Narrow1', 'Heading', 'Narrow3']):
    c.text = text
# Row 2 skips the first grid column, row 3 the last: one cell fewer each, the others' widths kept.
def skip(row, name, texts):
    tr = row._tr
    el = OxmlElement('w:' + name); el.set(qn('w:val'), '1'); tr.get_or_add_trPr().append(el)
    tcs = tr.findall(qn('w:tc'))
    tr.remove(tcs[0] if name == 'gridBefore' else tcs[-1])
    for tc, text in zip(tr.findall(qn('w:tc')), texts):
        tc.findall(qn('w:p'))[0].append(parse_xml('<w:r %s><w:t>%s</w:t></w:r>' % (nsdecls('w'), text)))
skip(t.rows[1], 'gridBefore', ['Wideskippedtextinthewidecolumn stays', 'East'])
skip(t.rows[2], 'gridAfter', ['West', 'Middle'])
d.add_paragraph('After the table.')
d.save('grid.docx')
)");
  auto ours = drop("--no-office PDF " + q(dir() / "grid.docx"));
  ASSERT_EQ(ours.value("ok", false), true) << ours.dump();
  run("mkdir lo && cp grid.docx lo/ && cd lo && LC_ALL=C.UTF-8 soffice --headless -env:UserInstallation=file://" +
      dir().string() + "/lo-profile --convert-to pdf grid.docx >/dev/null 2>&1 || true");
  std::vector<std::pair<std::string, fs::path>> pdfs = {{"ours", dir() / "grid.pdf"}};
  if (fs::exists(dir() / "lo" / "grid.pdf")) pdfs.emplace_back("LibreOffice's", dir() / "lo" / "grid.pdf");
  for (const auto& [who, pdf] : pdfs) {
    const auto words = words_of(pdf);
    auto x_of = [&](const std::string& text) {
      auto w = std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
      EXPECT_NE(w, words.end()) << who << ": " << text;
      return w == words.end() ? -1000.0 : w->x;
    };
    // The cell after the skipped column starts where the wide column does, the one after it where
    // the third does; the row that stops early keeps its first two columns.
    EXPECT_NEAR(x_of("Wideskippedtextinthewidecolumn"), x_of("Heading"), 1.0) << who;
    EXPECT_NEAR(x_of("East"), x_of("Narrow3"), 1.0) << who;
    EXPECT_NEAR(x_of("West"), x_of("Narrow1"), 1.0) << who;
    EXPECT_NEAR(x_of("Middle"), x_of("Heading"), 1.0) << who;
    EXPECT_GT(x_of("Heading") - x_of("Narrow1"), 30.0) << who;
  }
  // The long word is set in its wide column: whole, and on one line with the rest of its cell.
  const std::string layout = out("pdftotext -layout " + q(dir() / "grid.pdf") + " -");
  EXPECT_NE(layout.find("Wideskippedtextinthewidecolumn stays"), std::string::npos) << layout;
}

// A page break inside a table cell (a run's break, a paragraph's "page break before", as
// LibreOffice's agenda templates write them) is left out, as LibreOffice leaves it out; one between
// the page's own paragraphs still starts a page.
TEST_F(Typeset, APageBreakInsideACellIsLeftOutAndOneBetweenParagraphsStartsAPage) {
  python(R"(
import docx
from docx.enum.text import WD_BREAK
from docx.oxml import OxmlElement
d = docx.Document()
t = d.add_table(rows=1, cols=2)
first, second = t.rows[0].cells
p = first.paragraphs[0]
p.add_run().add_break(WD_BREAK.PAGE)
p.add_run('Agenda')
q = second.paragraphs[0]
q.paragraph_format.page_break_before = True
q.add_run('Minutes')
d.add_paragraph('Before the break.')
d.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
d.add_paragraph('After the break.')
d.save('agenda.docx')
)");
  auto ours = drop("--no-office PDF " + q(dir() / "agenda.docx"));
  ASSERT_EQ(ours.value("ok", false), true) << ours.dump();
  const auto pdf = dir() / "agenda.pdf";
  const std::string first = out("pdftotext -f 1 -l 1 " + q(pdf) + " -");
  for (const char* word : {"Agenda", "Minutes", "Before the break."})
    EXPECT_NE(first.find(word), std::string::npos) << word << " on page 1: " << first;
  EXPECT_NE(out("pdftotext -f 2 -l 2 " + q(pdf) + " -").find("After the break."), std::string::npos);
  EXPECT_NE(out("pdfinfo " + q(pdf)).find("Pages:           2"), std::string::npos);
}

TEST_F(Typeset, ACancelKillsTheHelperAndTheNextCompileStartsAnother) {
  ASSERT_TRUE(typeset_document_pdf(paragraphs({"warm"}), Paper::A4, false, nullptr));
  const unsigned starts = typesetting_helper_starts();
  ASSERT_TRUE(typeset_document_pdf(paragraphs({"again"}), Paper::A4, false, nullptr));
  EXPECT_EQ(typesetting_helper_starts(), starts);  // two documents, one helper
  const int first_pid = typesetting_helper_pid();
  ASSERT_GT(first_pid, 0);

  // A long document; the cancel comes while the helper works on it.
  DocModel big;
  Table t;
  for (int r = 0; r < 6000; ++r) t.rows.push_back({DocCell{{Paragraph{{plain_run("row " + std::to_string(r))}}}, 1}});
  big.blocks.push_back(std::move(t));
  // The cancel is set once the request is on its way (the check has been asked more than once:
  // before the compile, then while the bytes go out and the answer is awaited), so a busy machine
  // cannot make it land before the compile starts.
  std::atomic<bool> cancel{false};
  std::atomic<int> checks{0};
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    while (checks.load() < 2 && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = typeset_document_pdf(big, Paper::A4, false, [&] {
    ++checks;
    return cancel.load();
  });
  returned = true;
  canceller.join();
  EXPECT_EQ(r.error(), "Cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(typesetting_helper_pid(), -1);
  EXPECT_NE(::kill(first_pid, 0), 0) << "the helper is still running";

  ASSERT_TRUE(typeset_document_pdf(paragraphs({"after"}), Paper::A4, false, nullptr));
  EXPECT_EQ(typesetting_helper_starts(), starts + 1);
}

TEST(TypesetBudget, CharactersAndBlocksAtEveryDepth) {
  auto chars = [](std::size_t n) { return paragraphs({std::string(n, 'x')}); };
  auto blocks = [](std::size_t n) {
    DocModel m;
    m.blocks.assign(n, DocBlock(Rule{}));
    return m;
  };
  // A table of n rows of one cell holding one paragraph: two blocks a row, besides the table.
  auto table = [](std::size_t n) {
    DocModel m;
    Table t;
    for (std::size_t r = 0; r < n; ++r) t.rows.push_back({DocCell{{Paragraph{{plain_run("c")}}}, 1}});
    m.blocks.push_back(Quote{{DocBlock(std::move(t))}});
    return m;
  };
  DocModel alt;
  alt.blocks.push_back(Picture{{}, "png", 1, 1, std::nullopt, std::string(kTypesetTextChars + 1, 'a')});
  DocModel code;
  code.blocks.push_back(Code{std::string(kTypesetTextChars, 'c')});
  code.title = "t";
  struct Case {
    const char* what;
    DocModel model;
    bool fits;
  } cases[] = {
      {"characters at the budget", chars(kTypesetTextChars), true},
      {"one more", chars(kTypesetTextChars + 1), false},
      {"multi-byte characters count once", paragraphs({std::string(kTypesetTextChars / 2, 'x') + [] {
                                                       std::string e;
                                                       for (std::size_t i = 0; i < kTypesetTextChars / 2; ++i) e += "\xC3\xA9";
                                                       return e;
                                                     }()}),
       true},
      {"blocks at the budget", blocks(kTypesetBlocks), true},
      {"one more block", blocks(kTypesetBlocks + 1), false},
      {"cells count, quoted and nested", table((kTypesetBlocks - 2) / 2), true},
      {"one more row", table((kTypesetBlocks - 2) / 2 + 1), false},
      {"an alternative text", std::move(alt), false},
      {"code and the title", std::move(code), false},
  };
  for (auto& c : cases) {
    const Status s = check_typeset_budget(c.model);
    EXPECT_EQ(s.ok(), c.fits) << c.what;
    if (!c.fits) {
      EXPECT_EQ(s.error(), "This document is too complex to read.") << c.what;
      // Refused before the helper is asked: none is started.
      const unsigned starts = typesetting_helper_starts();
      EXPECT_EQ(typeset_document_pdf(c.model, Paper::A4, false, nullptr).error(), s.error()) << c.what;
      EXPECT_EQ(typesetting_helper_starts(), starts) << c.what;
    }
  }
}

TEST_F(Typeset, AHelperThatBlowsUpIsAClearFailureAndTheNextDocumentStartsAnother) {
  ASSERT_TRUE(typeset_document_pdf(paragraphs({"warm"}), Paper::A4, false, nullptr));
  const int first_pid = typesetting_helper_pid();
  // Its script heap is held below the memory ceiling.
  const std::string cmdline = read_file(fmt::format("/proc/{}/cmdline", first_pid));
  EXPECT_NE(cmdline.find(fmt::format("--max-old-space-size={}", kTypesetHelperHeapMiB)), std::string::npos);

  // A helper gone while it waited (killed, every thread of it ended, only its zombie left) is
  // replaced by the next document.
  ::kill(first_pid, SIGKILL);
  auto gone = [&] {
    const fs::path task = fmt::format("/proc/{}/task", first_pid);
    std::error_code ec;
    return std::distance(fs::directory_iterator(task, ec), fs::directory_iterator()) <= 1 &&
           read_file(fmt::format("/proc/{}/stat", first_pid)).find(") Z ") != std::string::npos;
  };
  for (int i = 0; i < 500 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(gone());
  // A helper started within a small ceiling sets a short document, but cannot lay out a long one
  // that is within the budget.
  set_helper_memory_ceiling(700 * kMiB);
  auto short_one = typeset_document_pdf(paragraphs({"short"}), Paper::A4, false, nullptr);
  EXPECT_TRUE(short_one) << short_one.error();
  std::vector<std::string> texts;
  for (int i = 0; i < 95000; ++i) texts.push_back("paragraph " + std::to_string(i));
  auto r = typeset_document_pdf(paragraphs(texts), Paper::A4, false, nullptr);
  set_helper_memory_ceiling(kHelperMemoryCeiling);
  EXPECT_EQ(r.error(), "The PDF could not be made.\nThe typesetting helper stopped unexpectedly.");
  EXPECT_EQ(typesetting_helper_pid(), -1);
  const unsigned starts = typesetting_helper_starts();
  ASSERT_TRUE(typeset_document_pdf(paragraphs({"after"}), Paper::A4, false, nullptr));
  EXPECT_EQ(typesetting_helper_starts(), starts + 1);
}

// The core font set serves a text only when every character comes from the same face as it would
// with all installed fonts.
TEST(TypesetFonts, TheCoreSetServesOnlyTextItDrawsAsAllFontsWould) {
  const auto body = document_font_lists(DocModel{}, FontLists::with_installed_equivalents).body;
  const auto mono = document_mono_fonts();
  const std::vector<std::string> code(mono.begin(), mono.end());
  auto with_first = [&](const char* family) {
    auto list = body;
    list.insert(list.begin(), family);
    return list;
  };
  struct Case {
    const char* what;
    std::vector<std::string> families;
    const char* text;
    TypesetFonts expected;
  };
  const Case cases[] = {
      {"Latin with punctuation", body, "Revenue rose 5 \u20AC \u201Cquoted\u201D \u2013 caf\u00E9", TypesetFonts::core},
      {"tabs and line feeds only", body, "\t\n", TypesetFonts::core},
      {"code", code, "int x = y[0] * 2; // {}", TypesetFonts::core},
      {"a family nobody has", with_first("No Such Family Anywhere"), "plain", TypesetFonts::core},
      {"CJK (a large collection)", body, "\u6F22\u5B57\u304B\u306A", TypesetFonts::all},
      {"Thai (in no listed family)", body, "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", TypesetFonts::all},
      {"an installed family outside the set", with_first("Noto Sans"), "plain", TypesetFonts::all},
  };
  for (const auto& c : cases) {
    CharacterSet chars;
    chars.add(c.text);
    const FontListUse use[] = {{c.families, chars.chars()}};
    EXPECT_EQ(fonts_needed(use), c.expected) << c.what;
  }
}

// The folder of links is made once, holds the named families but not the large collections, and is
// made again when it went.
TEST_F(Typeset, TheCoreFontFolderIsKeptAndRemadeWhenGone) {
  home.set("XDG_STATE_HOME", (dir() / "state").string());
  auto config = core_font_config_file();
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(fs::path(*config).string().starts_with((dir() / "state").string()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(*config).parent_path() / "faces")) {
    EXPECT_TRUE(entry.is_symlink());
    names.push_back(entry.path().filename().string());
  }
  auto has = [&](const char* part) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(part) != n.npos; });
  };
  EXPECT_TRUE(has("Carlito-Regular")) << ::testing::PrintToString(names);
  EXPECT_TRUE(has("LiberationMono"));
  EXPECT_TRUE(has("DejaVuSans.ttf"));
  EXPECT_FALSE(has("CJK"));
  EXPECT_FALSE(has("Emoji"));
  EXPECT_EQ(out("grep -c '<dir>' " + q(*config)), "1\n");

  auto again = core_font_config_file();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *config);
  fs::remove_all(dir() / "state");
  again = core_font_config_file();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(fs::is_regular_file(*again));
}

// Text the core set cannot draw is set with all installed fonts by the same helper.
TEST_F(Typeset, TextBeyondTheListedFontsIsDrawnFromAllInstalledFonts) {
  auto latin = typeset_document_pdf(paragraphs({"Plain text"}), Paper::A4, false, nullptr);
  ASSERT_TRUE(latin) << latin.error();
  const unsigned starts = typesetting_helper_starts();
  auto other = typeset_document_pdf(paragraphs({"Plain text", "\u6F22\u5B57\u304B\u306A", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"}),
                                    Paper::A4, false, nullptr);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(typesetting_helper_starts(), starts);

  write_bytes(dir() / "latin.pdf", *latin);
  write_bytes(dir() / "other.pdf", *other);
  const std::string latin_fonts = out("pdffonts " + q(dir() / "latin.pdf"));
  const std::string other_fonts = out("pdffonts " + q(dir() / "other.pdf"));
  EXPECT_NE(latin_fonts.find("Carlito"), std::string::npos) << latin_fonts;
  EXPECT_NE(other_fonts.find("Carlito"), std::string::npos) << other_fonts;
  EXPECT_NE(other_fonts.find("NotoSansCJK"), std::string::npos) << other_fonts;
  EXPECT_NE(other_fonts.find("Thai"), std::string::npos) << other_fonts;
  const std::string text = pdf_text(*other);
  EXPECT_NE(text.find("\u6F22\u5B57"), std::string::npos) << text;
}

TEST_F(Typeset, PagesPackagesThroughTheirPreview) {
  run("printf 'The preview text.\\fSecond page.' > p.txt && /usr/bin/python3 -c \"import sys\" && "
      "LC_ALL=C.UTF-8 soffice --headless -env:UserInstallation=file://" + dir().string() +
      "/lo --convert-to pdf p.txt >/dev/null 2>&1 || true");
  if (!fs::exists(dir() / "p.pdf")) GTEST_SKIP() << "no LibreOffice to make the preview";
  write_zip_parts(dir(), dir() / "Letter.pages", {{"Index/Document.iwa", "x"}, {"QuickLook/Preview.pdf", "file:p.pdf"}});
  write_zip_parts(dir(), dir() / "Short.pages", {{"QuickLook/Preview.pdf", "%PD"}});

  auto pdf = drop("PDF " + q(dir() / "Letter.pages"));
  ASSERT_EQ(pdf.value("ok", false), true) << pdf.dump();
  EXPECT_EQ(read_bytes(dir() / "Letter.pdf"), read_bytes(dir() / "p.pdf"));

  auto md = drop("MD " + q(dir() / "Letter.pages"));
  ASSERT_EQ(md.value("ok", false), true) << md.dump();
  const std::string text = read_text(dir() / "Letter.md");
  EXPECT_NE(text.find("The preview text."), std::string::npos) << text;
  EXPECT_NE(text.find("Second page."), std::string::npos) << text;
  auto html = drop("HTML " + q(dir() / "Letter.pages"));
  ASSERT_EQ(html.value("ok", false), true) << html.dump();
  EXPECT_NE(read_text(dir() / "Letter.html").find("<title>Letter</title>"), std::string::npos);

  auto png = drop("PNG " + q(dir() / "Letter.pages"));
  ASSERT_EQ(png.value("ok", false), true) << png.dump();
  EXPECT_TRUE(fs::is_directory(dir() / "Letter"));

  EXPECT_EQ(message_of(drop("PDF " + q(dir() / "Short.pages"))), "Open this file in Pages and export it as Word first.");
}

TEST_F(Typeset, WriterFirstWhereItIsInstalled) {
  python(R"(
import docx
d = docx.Document()
d.add_paragraph('Made by Writer')
d.save('w.docx')
)");
  // Only a compound file's signature: damaged, never taken for a password.
  write_text(dir() / "broken.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(2000, '\0'));
  auto r = drop("PDF " + q(dir() / "w.docx"));
  if (r.value("ok", false) && out("pdfinfo " + q(dir() / "w.pdf")).find("Creator:         Quorla") != std::string::npos)
    GTEST_SKIP() << "LibreOffice Writer is not installed here";
  ASSERT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_NE(out("pdfinfo " + q(dir() / "w.pdf")).find("Writer"), std::string::npos);
  EXPECT_EQ(message_of(drop("PDF " + q(dir() / "broken.docx"))), "This Word file could not be read.\ncompound file: bad sector size");
}

}  // namespace
}  // namespace quorla

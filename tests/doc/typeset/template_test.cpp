// The page template against every reader: one file of each kind the documents engine reads, each
// holding every block and inline kind its reader makes, typeset on our own road and read back with
// pdftotext; the template's names against the engine's own; tabs at the line's ends; DOCX reading
// aids; words too long for their line beyond the break budget, and paragraphs in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/budgets.h"
#include "doc/blocks.h"
#include "doc/long_words.h"
#include "doc/typeset.h"
#include "doc/typeset/typeset_fixture.h"

namespace quorla {
namespace {

using namespace quorla::testing;
namespace fs = std::filesystem;

using PageTemplate = TypesetDropTest;

// pdftotext breaks lines where the page does and ends pages with a form feed. Taking these out
// joins a word that was cut over several lines, so it can be searched for whole. It also runs
// neighbouring words together, so expected strings must be written without spaces. Other
// characters, a zero width space among them, stay in.
std::string squeezed(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
  return text;
}

// A word of 300 letters that no line holds; the same in every fixture.
const std::string kLongWord = [] {
  std::string w;
  // 7 and 26 share no factor, so each run of 26 letters holds the whole alphabet once, and i / 26
  // shifts the next run by one: i = 0 gives 'a', i = 1 gives 'h', i = 26 gives (182 + 1) % 26 = 1,
  // 'b'. No two runs are alike, so a piece lost or swapped at a line end shows up in a search.
  for (int i = 0; i < 300; ++i) w.push_back(char('a' + (i * 7 + i / 26) % 26));
  return w;
}();

// Python source that goes in front of a fixture script. It has to run first, because the later
// steps open blue.png, and it is joined on outside fmt::format, so its text is not scanned for
// format fields.
constexpr const char* kPng = R"(
import zlib, struct
def png(w, h):
    raw = b''.join(b'\x00' + bytes([40, 120, 200]) * w for _ in range(h))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open('blue.png', 'wb').write(png(64, 32))
)";

// The HTML body that HTML and EPUB share: every kind the HTML reader makes.
constexpr const char* kHtmlBody =
    "<h1>Headingword</h1>"
    "<p>Paragraphword <b>Boldword</b> <i>Italicword</i> <code>Inlinecodeword</code> "
    "<a href='https://example.org/h'>Linkword</a><br>Afterbreakword</p>"
    "<ul><li>Bulletword</li></ul><ol><li>Numberword</li></ol>"
    "<blockquote><p>Quoteword</p></blockquote>"
    "<pre>Codeword\tafter</pre>"
    "<p>Aboveword</p><hr><p>Belowword</p>"
    "<table><tr><th>Headcellword</th><th>Othercell</th></tr><tr><td>Cellone</td><td>Celltwo</td></tr></table>"
    "<p><img src='blue.png' alt='Blue'></p>"
    "<p>LONGWORD</p>";

// One row for each input file. The words are only those the file has beyond the common list, which
// the checking loop adds; a kind that a fixture does not contain is left out of its row.
struct ReaderCase {
  const char* file;
  std::vector<std::string> words;  // every one on the PDF's pages
  bool picture;                    // the reader makes pictures
  bool page_break;                 // ... and page breaks: "Lastpageword" sits on the last page
};

// One script writes six files, one job turns them all into PDFs, and the loop then checks each PDF
// for sound structure, its words, its picture and its page break. A new fixture needs both its
// part of the script and a row in the cases.
TEST_F(PageTemplate, EveryBlockAndInlineKindFromEveryReader) {
  std::string html_body = kHtmlBody;
  // The 8 is the length of the placeholder LONGWORD. Only its first occurrence is replaced, and
  // without the placeholder find gives npos and replace throws.
  html_body.replace(html_body.find("LONGWORD"), 8, kLongWord);
  // The script is a format string: {0} is the long word, {1} the HTML body, and every brace meant
  // for Python or RTF is doubled, so {{\b Boldword}} reaches the file as {\b Boldword}. The raw
  // literal ends at the first closing bracket followed by a double quote, so the script must not
  // contain that pair. In the Markdown, the two spaces after the link make the hard line break,
  // and trimming them would drop that kind from the fixture.
  python(std::string(kPng) + fmt::format(R"(
import docx, docx.oxml, docx.opc.constants, docx.enum.style, zipfile, re, shutil, os
from docx.shared import Inches
from docx.enum.text import WD_TAB_ALIGNMENT
long_word = '{0}'
html_body = """{1}"""

open('md.md', 'w').write('''# Headingword

Paragraphword **Boldword** *Italicword* `Inlinecodeword` [Linkword](https://example.org/m)  
Afterbreakword, a note[^n].

Beforetab\tAftertab

- Bulletword

1. Numberword

> Quoteword

```
Codeword
```

Aboveword

---

Belowword

| Headcellword | Othercell |
|---|---|
| Cellone | Celltwo |

![Blue](blue.png)

''' + long_word + '''

[^n]: Noteword
''')

open('html.html', 'w').write('<!DOCTYPE html><html><head><title>t</title></head><body>' + html_body + '</body></html>')

os.makedirs('book/META-INF', exist_ok=True)
with zipfile.ZipFile('epub.epub', 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
    z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/book.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr('OEBPS/book.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Book</dc:title><dc:language>en</dc:language></metadata><manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/><item id="p" href="blue.png" media-type="image/png"/></manifest><spine><itemref idref="a"/><itemref idref="b"/></spine></package>')
    page = lambda body: '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>' + body + '</body></html>'
    z.writestr('OEBPS/a.xhtml', page(html_body.replace('<br>', '<br/>').replace("alt='Blue'>", "alt='Blue'/>").replace('<hr>', '<hr/>')))
    z.writestr('OEBPS/b.xhtml', page('<p>Lastpageword</p>'))
    z.write('blue.png', 'OEBPS/blue.png')

open('txt.txt', 'w').write('Paragraphword\nAfterbreakword\n\nBeforetab\tAftertab\n\n' + long_word + '\n\f\nLastpageword\n')

d = docx.Document()
d.add_heading('Headingword', 1)
p = d.add_paragraph('Paragraphword ')
p.add_run('Boldword').bold = True
p.add_run(' ')
p.add_run('Italicword').italic = True
p.add_run(' Notedword')
r_id = p.part.relate_to('https://example.org/d', docx.opc.constants.RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
link = docx.oxml.OxmlElement('w:hyperlink')
link.set(docx.oxml.ns.qn('r:id'), r_id)
run = docx.oxml.OxmlElement('w:r'); t = docx.oxml.OxmlElement('w:t'); t.text = ' Linkword'
t.set('{{http://www.w3.org/XML/1998/namespace}}space', 'preserve'); run.append(t); link.append(run)
p._p.append(link)
p.add_run().add_break()
p.add_run('Afterbreakword')
toc = d.add_paragraph('Chapterword\t12')
toc.paragraph_format.tab_stops.add_tab_stop(Inches(6.5), WD_TAB_ALIGNMENT.RIGHT)
d.add_paragraph('\tAftertab')
d.add_paragraph('Bulletword', style='List Bullet')
d.add_paragraph('Numberword', style='List Number')
d.add_paragraph('Quoteword', style='Quote')
d.styles.add_style('Code', docx.enum.style.WD_STYLE_TYPE.PARAGRAPH)
d.add_paragraph('Codeword', style='Code')
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = 'Headcellword'; t.cell(0, 1).text = 'Othercell'
t.cell(1, 0).text = 'Cellone'; t.cell(1, 1).text = 'Celltwo'
d.add_picture('blue.png')
d.add_paragraph(long_word)
d.add_page_break()
d.add_paragraph('Lastpageword')
d.save('plain.docx')
# The footnote, by hand: python-docx makes none.
with zipfile.ZipFile('plain.docx') as src, zipfile.ZipFile('docx.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == 'word/document.xml':
            data = data.replace(b'Notedword</w:t></w:r>', b'Notedword</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r>', 1)
        elif item.filename == 'word/_rels/document.xml.rels':
            data = data.replace(b'</Relationships>', b'<Relationship Id="rIdNotes" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/></Relationships>')
        elif item.filename == '[Content_Types].xml':
            data = data.replace(b'</Types>', b'<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>')
        z.writestr(item, data)
    z.writestr('word/footnotes.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:footnotes xmlns:w="' + W + '"><w:footnote w:id="1"><w:p><w:r><w:t>Noteword</w:t></w:r></w:p></w:footnote></w:footnotes>')

png_hex = open('blue.png', 'rb').read().hex()
open('rtf.rtf', 'w').write(r'''{{\rtf1\ansi\deff0{{\fonttbl{{\f0 Calibri;}}}}
{{\stylesheet{{\s0 Normal;}}{{\s1 heading 1;}}{{\s2 Quote;}}}}
\pard\s1 Headingword\par
\pard\s0 Paragraphword {{\b Boldword}} {{\i Italicword}} {{\field{{\*\fldinst HYPERLINK "https://example.org/r"}}{{\fldrslt Linkword}}}}\line Afterbreakword, Notedword{{\super\chftn}}{{\footnote\pard {{\super\chftn}} Noteword}}\par
\pard Beforetab\tab Aftertab\par
\pard{{\listtext \'95\tab}}Bulletword\par
\pard{{\listtext 1.\tab}}Numberword\par
\pard\s2 Quoteword\par
\trowd\cellx3000\cellx6000
\pard\intbl Cellone\cell Celltwo\cell\row
\pard\s0 {{\pict\pngblip\picw64\pich32 ''' + png_hex + r'''}}\par
\pard ''' + long_word + r'''\par
\page
\pard Lastpageword\par
}}''')
)",
                                                             kLongWord, html_body));
  // The long word is found only if its letters come out in one run once line ends are removed, so
  // a hyphen or a visible break mark left in the text fails the search.
  const std::vector<std::string> common = {"Paragraphword", "Afterbreakword", kLongWord};
  // The search respects case, which keeps the words apart: "Codeword" is not found inside
  // "Inlinecodeword", nor "after" inside "Afterbreakword". Texts on either side of a tab are
  // listed as two words, since the gap between them need not come back as a tab.
  const std::vector<ReaderCase> cases = {
      {"md.md",
       {"Headingword", "Boldword", "Italicword", "Inlinecodeword", "Linkword", "Beforetab", "Aftertab", "Bulletword",
        "Numberword", "Quoteword", "Codeword", "Aboveword", "Belowword", "Headcellword", "Cellone", "Celltwo",
        "Noteword"},
       true, false},
      {"html.html",
       {"Headingword", "Boldword", "Italicword", "Inlinecodeword", "Linkword", "Bulletword", "Numberword",
        "Quoteword", "Codeword", "after", "Aboveword", "Belowword", "Headcellword", "Cellone", "Celltwo"},
       true, false},
      {"epub.epub",
       {"Headingword", "Boldword", "Italicword", "Inlinecodeword", "Linkword", "Bulletword", "Numberword",
        "Quoteword", "Codeword", "after", "Aboveword", "Belowword", "Headcellword", "Cellone", "Celltwo",
        "Lastpageword"},
       true, true},
      {"docx.docx",
       {"Headingword", "Boldword", "Italicword", "Notedword", "Linkword", "Chapterword", "12", "Aftertab",
        "Bulletword", "Numberword", "Quoteword", "Codeword", "Headcellword", "Othercell", "Cellone", "Celltwo",
        "Noteword", "Lastpageword"},
       true, true},
      {"rtf.rtf",
       {"Headingword", "Boldword", "Italicword", "Linkword", "Notedword", "Noteword", "Beforetab", "Aftertab",
        "Bulletword", "Numberword", "Quoteword", "Cellone", "Celltwo", "Lastpageword"},
       true, true},
      {"txt.txt", {"Beforetab", "Aftertab", "Lastpageword"}, false, true},
  };
  std::string files;
  // Each path brings its own leading space, so the list can follow "PDF" directly.
  for (const auto& c : cases) files += " " + q(dir() / c.file);
  auto saved = drop("--no-office PDF" + files);
  // A reply without an "ok" key reads as false, so it fails here and is printed in full.
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The PDFs land side by side under the stem of their source, so each fixture needs a stem of
    // its own: a second file called md would compete for md.pdf.
    const fs::path pdf = dir() / fs::path(c.file).replace_extension(".pdf");
    ASSERT_TRUE(fs::exists(pdf));
    // qpdf exits with 0 only when it has neither errors nor warnings to report, so a file that is
    // merely repairable fails too.
    EXPECT_EQ(shell("qpdf --check " + q(pdf)).status, 0);
    const std::string text = squeezed(out("pdftotext " + q(pdf) + " -"));
    std::vector<std::string> words = c.words;
    words.insert(words.end(), common.begin(), common.end());
    for (const auto& word : words) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    // The list opens with two header lines, so counting starts at the third. One row means the
    // picture was embedded exactly once.
    if (c.picture) EXPECT_EQ(out("pdfimages -list " + q(pdf) + " | tail -n +3 | wc -l"), "1\n");
    if (c.page_break) {
      const std::string info = out("pdfinfo " + q(pdf));
      std::smatch pages;
      ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages: +([0-9]+)"))) << info;
      // The same page number as first and last limits the text to the final page.
      const std::string last = out("pdftotext -f " + pages[1].str() + " -l " + pages[1].str() + " " + q(pdf) + " -");
      // On a single page the word would be found even if the break had been ignored, so there must
      // be at least two.
      EXPECT_GE(std::stoi(pages[1].str()), 2);
      EXPECT_NE(last.find("Lastpageword"), std::string::npos) << last;
    }
  }
}

// The names the template binds, as its markup binds them: `let` names (functions, their
// parameters, destructured values), loop variables and the parameters of unnamed functions.
std::set<std::string> bound_names(std::string_view text) {
  // This is a scan with regular expressions, not a parser, and it leans towards too many names:
  // every identifier in a captured list counts, so the parameters "a, b: none" give a, b and none.
  // A default value that is an engine name therefore counts as bound as well.
  std::set<std::string> names;
  // Comments say what they like.
  const std::string t = std::regex_replace(std::string(text), std::regex("//[^\n]*"), "");
  // Hyphens belong to the name. Without them q-line would be split into q and line, and line would
  // be reported as hiding the engine's own.
  const std::regex ident("[A-Za-z_][A-Za-z0-9_-]*");
  // Takes the captured text apart into identifiers. The lone underscore discards a value and binds
  // nothing, so it is left out.
  auto add_list = [&](const std::string& list) {
    for (auto it = std::sregex_iterator(list.begin(), list.end(), ident); it != std::sregex_iterator(); ++it)
      if (it->str() != "_") names.insert(it->str());
  };
  // Each pattern captures the names in its first group, which the loop below relies on. In order
  // they take the name after let, a function's parameters, a destructured let, loop variables, the
  // bracketed parameters of an unnamed function and its single bare parameter.
  const std::regex patterns[] = {
      std::regex("let\\s+([A-Za-z_][A-Za-z0-9_-]*)"),
      std::regex("let\\s+[A-Za-z_][A-Za-z0-9_-]*\\(([^)]*)\\)\\s*="),
      std::regex("let\\s+\\(([^)]*)\\)\\s*="),
      std::regex("for\\s+\\(?([^()]*?)\\)?\\s+in\\s"),
      std::regex("\\(([^()]*)\\)\\s*=>"),
      std::regex("([A-Za-z_][A-Za-z0-9_-]*)\\s*=>"),
  };
  // Every pattern starts again from the beginning of the text, since one binding can serve
  // several: "let f(a) =" gives f to the first and a to the second. The set drops repeats.
  for (const auto& pattern : patterns)
    for (auto it = std::sregex_iterator(t.begin(), t.end(), pattern); it != std::sregex_iterator(); ++it)
      add_list((*it)[1].str());
  return names;
}

// The test asks the running engine for its names, compares them with what the scan finds in the
// template, and then hides one name on purpose to show that such a clash breaks a document and how
// the error reads. Asking the engine keeps the list in step with the one linked in.
TEST_F(PageTemplate, NoNameTheTemplateBindsHidesOneOfTheEngine) {
  // The engine's own names, as its standard library lists them.
  TemplateQuery query{"<names>", nullptr};
  // A document whose only content is one labelled metadata element holding the list of names. The
  // query selects it by that label, so the result is an array with one entry, and that entry is
  // itself the array of names.
  const std::string lister = "#metadata(dictionary(std).keys()) <names>\n";
  auto listed = compile_template_pdf(lister, {}, false, {}, TypesetFonts::core, &query);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(query.values.is_array() && query.values.size() == 1) << query.values.dump();
  std::set<std::string> engine;
  for (const auto& name : query.values[0]) engine.insert(name.get<std::string>());
  // Well-known names must be in the list, because with an empty or misread one no clash could ever
  // be found and the checks below would pass for nothing.
  ASSERT_TRUE(engine.contains("line") && engine.contains("place") && engine.contains("align")) << query.values.dump();

  const std::string_view page = document_page_template();
  const auto names = bound_names(page);
  ASSERT_TRUE(names.contains("q-line") && names.contains("q-blocks")) << "the scan finds the template's names";
  // An expectation rather than an assertion, so one run reports every clash.
  for (const auto& name : names) EXPECT_FALSE(engine.contains(name)) << name << " hides the engine's own";
  // Top-level names carry the prefix, so the engine can add names without meeting one of ours.
  const std::string text(page);
  // Only a #let at the very start of a line counts as top level; indented ones are local and need
  // no prefix. The name is in group 2, as group 1 holds the line start.
  const std::regex top("(^|\\n)#let\\s+([A-Za-z_][A-Za-z0-9_-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), top); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE((*it)[2].str().starts_with("q-")) << (*it)[2].str();

  // A name that hides the engine's fails the document that needs it, and the error (the job's log
  // record carries it) names the template step that failed.
  DocModel model;
  // The horizontal rule is the block that matters here: it makes the template run q-rule, the step
  // that is about to fail.
  model.blocks.push_back(Paragraph{{plain_run("above")}});
  model.blocks.push_back(Rule{});
  model.blocks.push_back(Paragraph{{plain_run("below")}});
  SerializeState state;
  const std::string data = make_template_data(state, model, Paper::A4, false, FontLists::with_installed_equivalents);
  // The template gets the document as a file in memory, and both compilations below use the same
  // one.
  const std::vector<MemoryFile> files = {{"/data.json", std::vector<std::uint8_t>(data.begin(), data.end())}};
  std::string broken(page);
  // The new line must stand before q-rule, since a function sees the names that exist where it is
  // defined. The replacement wants an argument b that q-rule does not pass, hence "missing
  // argument: b" in the error below.
  broken.insert(broken.find("#let q-rule"), "#let line(b) = b\n");
  auto failed = compile_template_pdf(broken, files, false, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The PDF could not be made.\nmissing argument: b (template step q-rule)");
  // The untouched template compiles with the same data, so the failure above comes from the
  // inserted line alone.
  auto made = compile_template_pdf(page, files, false, {});
  ASSERT_TRUE(made) << made.error();
}

// None of the three stops for "12" can be used as it stands: 6.5 in is 468 pt and 9 in is 648 pt,
// both past the 451.3 pt of the text width. In each case the number must end at the right margin,
// not wrap or run off the page.
TEST_F(PageTemplate, TabsAtTheLineEndsAndAtTheStart) {
  python(R"(
import docx
from docx.shared import Inches
from docx.enum.text import WD_TAB_ALIGNMENT
d = docx.Document()
for stop, align in ((6.5, WD_TAB_ALIGNMENT.RIGHT), (9, WD_TAB_ALIGNMENT.RIGHT), (6.5, WD_TAB_ALIGNMENT.CENTER)):
    p = d.add_paragraph('Chapter\t12')
    p.paragraph_format.tab_stops.add_tab_stop(Inches(stop), align)
d.add_paragraph('Margin')
d.add_paragraph('\tafter')
p = d.add_paragraph('\tstopped')
p.paragraph_format.tab_stops.add_tab_stop(Inches(2))
d.save('toc.docx')
)");
  auto saved = drop("--no-office PDF " + q(dir() / "toc.docx"));
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  // The number stays on its line, ending at the right margin (A4: 72 + 451.3 pt).
  const std::string layout = out("pdftotext -layout " + q(dir() / "toc.pdf") + " -");
  // With -layout the text keeps its lines, so a number pushed to the next line does not match.
  // Three matches stand for the three paragraphs.
  const std::regex toc_line("Chapter +12\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(layout.begin(), layout.end(), toc_line), std::sregex_iterator()), 3)
      << layout;
  const std::string boxes = out("pdftotext -bbox " + q(dir() / "toc.pdf") + " -");
  // Gives the left edge in points of each box holding exactly this word, in page order. For "12"
  // it gives the right edge instead, group 2, because that text is aligned by its end.
  auto left_of = [&](const std::string& word) {
    std::vector<double> found;
    const std::regex box("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>" + word + "</word>");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), box); it != std::sregex_iterator(); ++it)
      found.push_back(std::stod((*it)[word == "12" ? 2 : 1].str()));
    return found;
  };
  for (double right : left_of("12")) EXPECT_NEAR(right, 72 + 451.3, 1.5) << boxes;
  // "Margin" has no tab and serves as the zero point. With 72 pt to the inch, the default stop is
  // 0.5 x 72 = 36 pt from it and the paragraph's own 2 x 72 = 144 pt. The sizes are checked before
  // any [0] is read.
  const auto margin = left_of("Margin"), after = left_of("after"), stopped = left_of("stopped");
  ASSERT_TRUE(margin.size() == 1 && after.size() == 1 && stopped.size() == 1) << boxes;
  // A leading tab indents to the first stop: the default 0.5 in, or the paragraph's own at 2 in.
  EXPECT_NEAR(after[0] - margin[0], 36, 1.5) << boxes;
  EXPECT_NEAR(stopped[0] - margin[0], 144, 1.5) << boxes;

  // The text outputs keep the tabs; Markdown writes a leading one so that it reads back as a tab,
  // not as code.
  auto text = drop("--no-office TXT " + q(dir() / "toc.docx"));
  ASSERT_EQ(text.value("ok", false), true) << text.dump();
  const std::string txt = read_text(dir() / "toc.txt");
  EXPECT_NE(txt.find("Chapter\t12"), std::string::npos) << txt;
  EXPECT_NE(txt.find("\tafter"), std::string::npos) << txt;
  auto md = drop("--no-office MD " + q(dir() / "toc.docx"));
  ASSERT_EQ(md.value("ok", false), true) << md.dump();
  const std::string markdown = read_text(dir() / "toc.md");
  EXPECT_NE(markdown.find("Chapter\t12"), std::string::npos) << markdown;
  // Written as a character reference, the tab is text to a Markdown reader and does not count as
  // indentation.
  EXPECT_NE(markdown.find("&#9;after"), std::string::npos) << markdown;
  auto html = drop("--no-office HTML " + q(dir() / "toc.docx"));
  ASSERT_EQ(html.value("ok", false), true) << html.dump();
  EXPECT_NE(read_text(dir() / "toc.html").find("Chapter\t12"), std::string::npos);
  // The Markdown reads back with its tab: its PDF indents "after" as the DOCX's did.
  fs::remove(dir() / "toc.pdf");
  // The DOCX and the Markdown share the name toc.pdf. The first PDF had to go, because its "after"
  // sits at the same place and would have met the check below.
  ASSERT_EQ(drop("--no-office PDF " + q(dir() / "toc.md")).value("ok", false), true);
  const std::string again = out("pdftotext -bbox " + q(dir() / "toc.pdf") + " -");
  // The pattern accepts left edges from 105 up to just under 112 pt, around the expected 72 + 36 =
  // 108.
  EXPECT_TRUE(std::regex_search(again, std::regex("xMin=\"1(0[5-9]|1[01])[0-9.]*\"[^>]*>after<"))) << again;
}

// The base text is bold and its reading is not, so the outputs also show that each keeps its own
// formatting: in Markdown and HTML the bold ends before the bracket opens.
TEST_F(PageTemplate, DocxReadingAidsKeepTheirBaseText) {
  python(R"(
import docx, copy
d = docx.Document()
p = d.add_paragraph('Read ')
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
ruby = docx.oxml.parse_xml(
    '<w:r xmlns:w="%s"><w:ruby><w:rubyPr><w:rubyAlign w:val="distributeSpace"/><w:hps w:val="10"/>'
    '<w:hpsRaise w:val="18"/><w:hpsBaseText w:val="21"/><w:lid w:val="ja-JP"/></w:rubyPr>'
    '<w:rt><w:r><w:rPr><w:sz w:val="10"/></w:rPr><w:t>かんじ</w:t></w:r></w:rt>'
    '<w:rubyBase><w:r><w:rPr><w:b/></w:rPr><w:t>漢字</w:t></w:r></w:rubyBase></w:ruby></w:r>' % W)
p._p.append(ruby)
p.add_run(' aloud')
d.save('ruby.docx')
)");
  for (const char* label : {"TXT", "MD", "HTML", "PDF"}) {
    SCOPED_TRACE(label);
    auto saved = drop(std::string("--no-office ") + label + " " + q(dir() / "ruby.docx"));
    ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  }
  // The base text, then its reading in brackets.
  EXPECT_NE(read_text(dir() / "ruby.txt").find("Read 漢字(かんじ) aloud"), std::string::npos) << read_text(dir() / "ruby.txt");
  EXPECT_NE(read_text(dir() / "ruby.md").find("Read **漢字**(かんじ) aloud"), std::string::npos) << read_text(dir() / "ruby.md");
  EXPECT_NE(read_text(dir() / "ruby.html").find("漢字</strong>(かんじ)"), std::string::npos) << read_text(dir() / "ruby.html");
  // Extraction may put spaces or line ends between Latin and Japanese text, so the PDF is compared
  // without them.
  const std::string pdf = squeezed(out("pdftotext " + q(dir() / "ruby.pdf") + " -"));
  EXPECT_NE(pdf.find("Read漢字(かんじ)aloud"), std::string::npos) << pdf;
}

// The same budget object goes through the first two calls, so their order matters: the first must
// leave it untouched for the sums after the second to hold.
TEST(LongWords, PastTheBudgetAWordGetsAMarkALine) {
  // 11 pt in 100 pt: marks every 3 letters while the budget lasts.
  WordBreakBudget budget{10, 100};
  bool marked = false;
  const std::string word(40, 'w');
  // 40 letters in threes need 13 marks and only 10 are left for the document, so the word gets the
  // coarse marks, which do not draw on the budget. The short "a" is passed through as it is.
  const std::string first = mark_long_words("a " + word, 100, 11, &marked, 0.4, budget);
  EXPECT_TRUE(marked);
  EXPECT_EQ(budget.document, 10u) << "13 marks do not fit in 10: none are taken";
  // Marks between pieces of 9 letters (9 x 11 pt fit 100 pt whatever the letters).
  std::string expected = "a ";
  // Nine letters take at most 9 x 11 = 99 pt, while ten could need 110. The 40 letters so become
  // four pieces of 9 and one of 4, with a mark before each piece but the first.
  for (std::size_t i = 0; i < word.size(); i += 9) expected += (i ? std::string(kWordBreakMark) : "") + word.substr(i, 9);
  EXPECT_EQ(first, expected);
  // A word within the budget is marked every few letters.
  marked = false;
  // The flag was reset, so a true value can only come from this call. 25 letters make eight threes
  // and a single one, which takes 8 marks and fits in the 10 left.
  const std::string fits = mark_long_words(std::string(25, 'x'), 100, 11, &marked, 0.4, budget);
  EXPECT_TRUE(marked);
  EXPECT_EQ(fits, "xxx" + std::string(kWordBreakMark) + "xxx" + std::string(kWordBreakMark) + "xxx" +
                      std::string(kWordBreakMark) + "xxx" + std::string(kWordBreakMark) + "xxx" +
                      std::string(kWordBreakMark) + "xxx" + std::string(kWordBreakMark) + "xxx" +
                      std::string(kWordBreakMark) + "xxx" + std::string(kWordBreakMark) + "x");
  // The 8 marks are taken from both counts: 10 - 8 = 2 for the document and 100 - 8 = 92 for the
  // paragraph.
  EXPECT_EQ(budget.document, 2u);
  EXPECT_EQ(budget.paragraph, 92u);
  // Marks never split a letter from its combining mark, coarse ones neither.
  WordBreakBudget none{0, 0};
  std::string accented;
  // Each round adds two code points, the letter and its accent, that show as one character. With
  // both budgets at zero this word goes straight to the coarse marks.
  for (int i = 0; i < 30; ++i) accented += "e\u0301";
  const std::string pieces = mark_long_words(accented, 30, 11, &marked, 0.4, none);
  EXPECT_NE(pieces.find(kWordBreakMark), std::string::npos) << pieces;
  EXPECT_EQ(pieces.find(std::string(kWordBreakMark) + "\u0301"), std::string::npos) << pieces;
  std::string rejoined = pieces;
  // Each pass removes one mark and the loop ends when none is left. What remains must be the
  // input, so marking may only insert.
  for (std::size_t at; (at = rejoined.find(kWordBreakMark)) != std::string::npos;) rejoined.erase(at, kWordBreakMark.size());
  EXPECT_EQ(rejoined, accented);
}

// Both files hold the same 400 words of 300 letters, 120,000 in all, joined by spaces in one and
// by line ends in the other, so a single expected string serves for both. The fixed seed gives the
// same words on each run.
TEST_F(PageTemplate, ManyLongWordsInOneParagraphKeepEveryLetter) {
  // More marks than a paragraph may have: the words past the budget get a mark a line.
  python(R"(
import random
random.seed(3)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(300)) for _ in range(400)]
open('long.txt', 'w').write(' '.join(words) + '\n')
open('words.txt', 'w').write('\n'.join(words) + '\n')
)");
  // Each is one paragraph longer than the engine is handed at once: it goes in pieces, split where
  // a line ends (a line break) or at a space.
  auto saved = drop("--no-office PDF " + q(dir() / "long.txt") + " " + q(dir() / "words.txt"));
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  std::string all;
  for (char c : read_text(dir() / "words.txt"))
    if (c != '\n') all.push_back(c);
  for (const char* name : {"long.pdf", "words.pdf"}) {
    const std::string text = squeezed(out("pdftotext " + q(dir() / name) + " -"));
    // These bytes are the zero width space in UTF-8. squeezed does not remove it, so this check
    // names the cause if marks reach the extracted text.
    EXPECT_EQ(text.find("\xE2\x80\x8B"), std::string::npos);
    // Equality, not a search: a letter lost, doubled or moved where two pieces meet fails it.
    EXPECT_EQ(text, all) << name;
  }
  // Lines of a paragraph in pieces are as far apart as those within one piece: one step between
  // the tops of every two lines on a page.
  const std::string boxes = out("pdftotext -bbox " + q(dir() / "words.pdf") + " -");
  // Distances between line tops in tenths of a point, so a step of 14.3 pt is kept as 143. Only
  // words.pdf is measured: it has no spaces, whereas in long.pdf two words could share a line and
  // add a step of 0.
  std::set<long> steps;
  double last = -1;
  // The pattern also stops at each page tag, where group 1 stays unmatched. That resets last to
  // -1, so the jump from the foot of one page to the top of the next is not counted as a step.
  const std::regex word("<page |<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
    if (!(*it)[1].matched) {
      last = -1;
      continue;
    }
    const double y = std::stod((*it)[1].str());
    if (last >= 0) steps.insert(std::lround((y - last) * 10));
    last = y;
  }
  EXPECT_LE(steps.size(), 2u) << fmt::format("{}", fmt::join(steps, " "));  // a rounding apart at most
}

}  // namespace
}  // namespace quorla

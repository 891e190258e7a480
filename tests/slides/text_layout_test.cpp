// Text layout and drawing: numbering, bullets, breaking, tabs, spacing, anchoring, alignment and the
// SVG elements written for each stretch of text.
#include "slides/text_layout.h"

#include "slides/fonts.h"

#include <regex>

#include <gtest/gtest.h>

namespace quorla {
namespace {

// Lays out text frames built by hand, without XML, and reads the positions, attributes and text
// back from the SVG. Small builders make runs, paragraphs and a frame without insets; the drawing
// helper places it at the origin and returns the markup, which a regular expression splits into
// text elements. Most checks compare these elements, while those on rectangles, groups and
// escaping search the raw output. Symbol mapping, number formats and SVG escaping are also tested
// by direct calls.
struct TextElement {
  float x = 0, y = 0;
  std::string attributes, text;
};

// The text elements of an output, in order.
std::vector<TextElement> texts_of(const std::string& svg) {
  // Relies on x and y being the first two attributes, in that order. The text is returned as
  // written, so entities such as &lt; are not decoded.
  static const std::regex element(R"re(<text x="([^"]*)" y="([^"]*)"([^>]*)>([^<]*)</text>)re");
  std::vector<TextElement> out;
  for (std::sregex_iterator it(svg.begin(), svg.end(), element), end; it != end; ++it) {
    out.push_back({std::stof((*it)[1]), std::stof((*it)[2]), (*it)[3], (*it)[4]});
  }
  return out;
}

TextRun run(const std::string& text, float size = 20) {
  TextRun r;
  r.text = text;
  r.props.size = size;
  // A fixed font, because the widths chosen in the breaking and alignment tests depend on its
  // character advances.
  r.props.latin_font = "Liberation Sans";
  return r;
}

TextParagraph paragraph(std::vector<TextRun> runs, unsigned level = 0) {
  TextParagraph p;
  p.runs = std::move(runs);
  p.level = level;
  return p;
}

TextFrame layout_frame_of(std::vector<TextParagraph> paragraphs) {
  TextFrame f;
  f.paragraphs = std::move(paragraphs);
  // With no insets, text starts at x = 0 and the full width given to the drawing helper is
  // available for lines.
  f.left_inset = f.top_inset = f.right_inset = f.bottom_inset = 0;
  return f;
}

std::string draw(const TextFrame& frame, float w = 400, float h = 300, float* height = nullptr) {
  std::string out;
  float got = render_text_body(frame, 0, 0, w, h, out);
  if (height) *height = got;
  return out;
}

TEST(TextLayout, NumbersRestartAndContinueByLevel) {
  auto numbered = [](unsigned level, const char* scheme = "arabicPeriod", std::uint32_t start = 1) {
    auto p = paragraph({run("item")}, level);
    p.props.bullet = Bullet{Bullet::Kind::auto_number, scheme, start};
    return p;
  };
  // Drops the paragraphs' own words, so what remains is the numbers in drawing order.
  auto bullets = [](const std::string& svg) {
    std::vector<std::string> out;
    for (const auto& t : texts_of(svg)) {
      if (t.text != "item" && t.text != "plain") out.push_back(t.text);
    }
    return out;
  };
  // A deeper level counts for itself and does not disturb the outer one, which goes on from 2 to
  // 3.
  EXPECT_EQ(bullets(draw(layout_frame_of({numbered(0), numbered(0), numbered(1), numbered(0)}))),
            (std::vector<std::string>{"1.", "2.", "1.", "3."}));
  auto plain = paragraph({run("plain")});
  auto empty = numbered(0);
  empty.runs.clear();
  // An unnumbered paragraph restarts the count at its level, so the second number is 1 again. A
  // numbered paragraph without runs draws no number and uses none up, so the last is 2, not 3.
  EXPECT_EQ(bullets(draw(layout_frame_of({numbered(0), plain, numbered(0), empty, numbered(0)}))),
            (std::vector<std::string>{"1.", "1.", "2."}));
  // Repeating the same start value continues the list instead of restarting it: 5 and 6, hence E
  // and F.
  EXPECT_EQ(bullets(draw(layout_frame_of({numbered(0, "alphaUcParenBoth", 5), numbered(0, "alphaUcParenBoth", 5)}))),
            (std::vector<std::string>{"(E)", "(F)"}));

  struct Case {
    const char* scheme;
    std::uint32_t number;
    const char* text;
  };
  // Letters repeat instead of counting as digits: 27 = 26 + 1 gives "aa", and 53 = 2 * 26 + 1
  // gives three As. Roman numbers above 3999 simply add another m, and circleNumDbPlain comes out
  // as a number with a period.
  const Case cases[] = {{"arabicPeriod", 3, "3."},     {"alphaLcParenR", 3, "c)"},   {"romanUcPeriod", 3, "III."},
                        {"arabicPlain", 3, "3"},       {"circleNumDbPlain", 3, "3."}, {"alphaLcPeriod", 27, "aa."},
                        {"alphaUcPeriod", 53, "AAA."}, {"arabicMinus", 2, "- 2 -"},   {"romanLcPeriod", 4000, "mmmm."}};
  for (const auto& c : cases) EXPECT_EQ(format_autonumber(c.scheme, c.number), c.text) << c.scheme;
  EXPECT_EQ(format_roman_numeral(0, true), "");
  EXPECT_EQ(format_roman_numeral(1994, true), "MCMXCIV");
}

TEST(TextLayout, SymbolFontsAndBullets) {
  // 0xF06C is 0xF000 plus the code of 'l' (0x6C), so the private-use form and the plain letter in
  // the next check give the same circle. Font names match in any case.
  EXPECT_EQ(map_symbol_font_char("Wingdings", 0xF06C), U'\u25CF');
  EXPECT_EQ(map_symbol_font_char("WINGDINGS 2", 'l'), U'\u25CF');
  EXPECT_EQ(map_symbol_font_char("Wingdings", 'z'), U'\u25AA');
  EXPECT_EQ(map_symbol_font_char("Symbol", 0xF0B7), U'\u2022');
  EXPECT_EQ(map_symbol_font_char("symbol", 'a'), U'a');
  // No value means the character is left alone: either the font is not a symbol font, or the code,
  // like 0x263A, lies outside the symbol range.
  EXPECT_EQ(map_symbol_font_char("Arial", 'l'), std::nullopt);
  EXPECT_EQ(map_symbol_font_char("Wingdings", 0x263A), std::nullopt);

  auto p = paragraph({run("text")});
  p.runs[0].props.bold = TriState::on;
  p.props.bullet = Bullet{Bullet::Kind::character, "l", 1};
  p.props.bullet_font = BulletFont{BulletFont::Kind::typeface, "Wingdings"};
  auto texts = texts_of(draw(layout_frame_of({p})));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "\u25CF");
  // The mapped bullet needs a font that has the glyph, so it does not keep Wingdings; nor does it
  // take the bold of the text it precedes.
  EXPECT_NE(texts[0].attributes.find(R"(font-family="Segoe UI Symbol")"), std::string::npos) << texts[0].attributes;
  EXPECT_EQ(texts[0].attributes.find("font-weight"), std::string::npos);
  EXPECT_NE(texts[1].attributes.find(R"(font-weight="700")"), std::string::npos);

  // A first line with margin 27, indent -27 and a bullet: the text starts at 27; indent 0: at the next tab stop.
  p.props.margin_left = 27;
  p.props.indent = -27;
  EXPECT_FLOAT_EQ(texts_of(draw(layout_frame_of({p})))[1].x, 27);
  // The bullet now starts at 27 itself and takes up room there, so the text moves on to 72.
  p.props.indent = 0;
  EXPECT_FLOAT_EQ(texts_of(draw(layout_frame_of({p})))[1].x, 72);
}

TEST(TextLayout, BreaksAtOpportunitiesAndSplitsLongWords) {
  auto lines_of = [](const std::string& text, float width, bool wrap = true) {
    auto f = layout_frame_of({paragraph({run(text)})});
    f.wrap = wrap;
    std::vector<std::string> lines;
    // No baseline is expected at -1, so the first element opens a line; otherwise lines.back()
    // would be called on an empty vector. Elements with equal y are joined into one line.
    float last_y = -1;
    for (const auto& t : texts_of(draw(f, width))) {
      if (t.y != last_y) lines.emplace_back();
      lines.back() += t.text;
      last_y = t.y;
    }
    return lines;
  };
  EXPECT_EQ(lines_of("Hello world", 80), (std::vector<std::string>{"Hello", "world"}));  // trailing space not drawn
  // The glyph that overflows may start the next line itself: "bb" stays on the first line.
  EXPECT_EQ(lines_of("aa bb cc", 65), (std::vector<std::string>{"aa bb", "cc"}));
  EXPECT_EQ(lines_of("Hello world", 80, false), (std::vector<std::string>{"Hello world"}));
  EXPECT_EQ(lines_of("a/b", 20), (std::vector<std::string>{"a/", "b"}));
  // A break is allowed after the slash, and the space that follows it is neither drawn nor carried
  // to the next line.
  EXPECT_EQ(lines_of("a/ b", 20), (std::vector<std::string>{"a/", "b"}));
  EXPECT_EQ(lines_of("well-known", 60), (std::vector<std::string>{"well-", "known"}));
  auto split = lines_of("Extraordinarily", 50);  // split between characters
  EXPECT_GE(split.size(), 3u);
  std::string joined;
  for (const auto& line : split) joined += line;
  EXPECT_EQ(joined, "Extraordinarily");
  // Each line must take at least one character even when it does not fit, or the splitting would
  // make no progress.
  EXPECT_EQ(lines_of("W", 5), (std::vector<std::string>{"W"}));  // a character wider than the line stays
  // Ideographs may be separated without a space: two of 20 points fit in 45, a third would need
  // 60.
  EXPECT_EQ(lines_of("\u6F22\u5B57\u6F22\u5B57", 45), (std::vector<std::string>{"\u6F22\u5B57", "\u6F22\u5B57"}));
  // A vertical tab forces a new line although both words would fit in 400 points.
  EXPECT_EQ(lines_of("one\vtwo", 400), (std::vector<std::string>{"one", "two"}));
}

TEST(TextLayout, TabsSpacingAndDecorations) {
  auto tab = paragraph({run("\tb")});
  // The stop at 72 is just 0.005 points away and counts as already reached, so the tab goes on to
  // 144. The tab itself writes no text element.
  tab.props.margin_left = 71.995f;
  auto texts = texts_of(draw(layout_frame_of({tab})));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_FLOAT_EQ(texts[0].x, 144);

  auto underlined = paragraph({run("under")});
  underlined.runs[0].props.underline = TriState::on;
  auto out = draw(layout_frame_of({underlined}));
  auto text = texts_of(out).at(0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"re(<rect x="([^"]*)" y="([^"]*)" width="[^"]*" height="([^"]*)" fill="#000000"/>)re")));
  EXPECT_FLOAT_EQ(std::stof(m[3]), 1.2f);
  // The top of the underline lies 2.2 points below the baseline. The tolerance allows for
  // coordinates rounded in the output.
  EXPECT_NEAR(std::stof(m[2]) - text.y, 2.2f, 0.011f);

  auto raised = paragraph({run("x", 18)});
  raised.runs[0].props.baseline = 0.3f;
  auto plain = paragraph({run("x", 18)});
  float raised_height = 0, plain_height = 0;
  auto raised_text = texts_of(draw(layout_frame_of({raised}), 400, 300, &raised_height)).at(0);
  auto plain_text = texts_of(draw(layout_frame_of({plain}), 400, 300, &plain_height)).at(0);
  // Raised text shrinks to 0.67 of its size, 18 * 0.67 = 12.06, and moves up by 0.3 of the full
  // size, 5.4 points. The line height stays that of plain text.
  EXPECT_NE(raised_text.attributes.find(R"(font-size="12.06")"), std::string::npos);
  EXPECT_NEAR(plain_text.y - raised_text.y, 5.4f, 0.011f);
  EXPECT_FLOAT_EQ(raised_height, plain_height);

  auto hidden = paragraph({run("gone")});
  hidden.runs[0].props.no_fill = TriState::on;
  hidden.runs[0].props.highlight = SlideColour{1, 1, 0, 1};
  auto hidden_out = draw(layout_frame_of({hidden}));
  // A run without fill leaves out its text element but still draws its highlight.
  EXPECT_TRUE(texts_of(hidden_out).empty());
  EXPECT_NE(hidden_out.find(R"(fill="#ffff00")"), std::string::npos);

  auto capital = paragraph({run("stra\u00DFe")});
  capital.runs[0].props.caps = TriState::on;
  // Capitals can be longer than the source: the sharp s becomes two letters.
  EXPECT_EQ(texts_of(draw(layout_frame_of({capital}))).at(0).text, "STRASSE");

  auto faded = paragraph({run("<&\"")});
  faded.runs[0].props.colour = SlideColour{1, 0, 0, 0.5f};
  auto faded_out = draw(layout_frame_of({faded}));
  EXPECT_NE(faded_out.find(R"(fill="#ff0000" fill-opacity="0.5" xml:space="preserve">&lt;&amp;&quot;</text>)"),
            std::string::npos)
      << faded_out;
}

TEST(TextLayout, AlignmentAnchorsColumnsAndRotation) {
  // "abc" distributed over 100 points: the spare width is shared between the two gaps.
  auto distributed = paragraph({run("abc")});
  distributed.props.align = TextAlign::distributed;
  auto each = texts_of(draw(layout_frame_of({distributed}), 100));
  ASSERT_EQ(each.size(), 3u);
  // Measures with the same family and size as the drawn run. The three advances are about 11.1,
  // 11.1 and 10 points, leaving 67.8 to share, so each gap is about 33.9 and the letters start
  // near 0, 45 and 90.
  auto face = *resolve_font_family("Liberation Sans", false, false);
  const float a = measure_char_advance(face, 'a', 20), b = measure_char_advance(face, 'b', 20),
              c = measure_char_advance(face, 'c', 20);
  const float gap = (100 - a - b - c) / 2;
  EXPECT_FLOAT_EQ(each[0].x, 0);
  EXPECT_NEAR(each[1].x, a + gap, 0.011f);
  EXPECT_NEAR(each[2].x, a + b + 2 * gap, 0.011f);

  float height = 0;
  auto bottom = layout_frame_of({paragraph({run("x")})});
  bottom.anchor = 'b';
  auto top_y = texts_of(draw(layout_frame_of({paragraph({run("x")})}), 100, 200)).at(0).y;
  auto bottom_y = texts_of(draw(bottom, 100, 200, &height)).at(0).y;
  // Bottom anchoring moves the text down by the box height less the content height returned by the
  // renderer.
  EXPECT_NEAR(bottom_y - top_y, 200 - height, 0.02f);

  TextFrame empty = layout_frame_of({});
  EXPECT_EQ(draw(empty, 100, 40), "");
  empty.rotation = 90;
  float none = -1;
  // A rotated frame writes its group even when it is empty, turned about the box centre (100 / 2,
  // 40 / 2). The height starts at -1 so that the 0 checked next must have been written by the
  // call.
  EXPECT_EQ(draw(empty, 100, 40, &none), R"~(<g transform="rotate(90 50 20)"></g>)~");
  EXPECT_EQ(none, 0);

  auto columns = layout_frame_of({});
  for (int i = 0; i < 6; ++i) columns.paragraphs.push_back(paragraph({run("line")}));
  columns.columns = 2;
  // Six lines of 20-point text need more than the 70 points of height, so the last one goes to the
  // second column, which starts at 200 / 2 = 100.
  auto placed = texts_of(draw(columns, 200, 70));
  ASSERT_EQ(placed.size(), 6u);
  EXPECT_FLOAT_EQ(placed[0].x, 0);
  EXPECT_FLOAT_EQ(placed[5].x, 100);  // moved to the second column
}

TEST(TextLayout, LongBodyLaysOut) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "word word ";
  float height = 0;
  auto out = draw(layout_frame_of({paragraph({run(text, 12)})}), 300, 100, &height);
  // The reported height is that of all the text, far beyond the box height of 100; the content is
  // not cut to the box.
  EXPECT_GT(height, 1000);
  EXPECT_GT(texts_of(out).size(), 100u);
}

TEST(TextLayout, EscapesEverythingTheUserWrote) {
  // The newline, the control character 1 and U+FFFF (bytes EF BF BF) are dropped, while the tab
  // stays. The literal is split because a hex escape would otherwise swallow the e or f after it.
  EXPECT_EQ(escape_svg_text("a<b>&\"c'\td\n\x01" "e\xEF\xBF\xBF" "f"), "a&lt;b&gt;&amp;&quot;c&apos;\tdef");
}

}  // namespace
}  // namespace quorla

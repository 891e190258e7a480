// Tables: spans and merges, rows that grow to their text, the table style's parts, fills and edges.
#include "slides/table_styles.h"

#include <regex>

#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "slides/tables.h"
#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::DeckSpec;
using testing::part_xml;

// Builds DrawingML table markup as strings, renders it through a one-slide deck and looks for
// exact SVG fragments in the slide body. A test joins cells into a table, which is put in a
// graphic frame and then in a slide, so the rendering checks run the whole path from XML to
// output. The last test skips the rendering and asks the table style functions directly which
// style parts cover a cell and what those parts resolve to. Lengths in the markup are EMU, 12700
// to the point.
std::string frame(const std::string& table) {
  // The frame's extent is 1 by 1 EMU, yet the tests expect tables 100 and 200 points wide: the
  // drawn size comes from the grid columns and the rows.
  return R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="t"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
         R"(<p:xfrm><a:off x="0" y="0"/><a:ext cx="1" cy="1"/></p:xfrm><a:graphic>)"
         R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">)" +
         table + "</a:graphicData></a:graphic></p:graphicFrame>";
}

// The attributes are glued straight onto the tag name, so they must start with a space. Text goes
// in unescaped, and an empty text leaves out the whole txBody instead of writing an empty one.
std::string cell(const std::string& text, const std::string& attributes = "", const std::string& properties = "") {
  std::string body = text.empty() ? "" : "<a:txBody><a:bodyPr/><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></a:txBody>";
  return "<a:tc" + attributes + ">" + body + properties + "</a:tc>";
}

std::string table_body(const std::string& table) {
  DeckSpec spec;
  spec.slides = {part_xml("sld", "<p:cSld><p:spTree>" + frame(table) + "</p:spTree></p:cSld>")};
  return testing::slide_body(spec);
}

TEST(Tables, SpansMergesAndGrowingRows) {
  // Two columns of 1270000 / 12700 = 100 points each; the row height 254000 below is 20 points.
  const std::string grid = R"(<a:tblGrid><a:gridCol w="1270000"/><a:gridCol w="1270000"/></a:tblGrid>)";
  const std::string red = R"(<a:tcPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:tcPr>)";
  const std::string blue = R"(<a:tcPr><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></a:tcPr>)";
  // The spanning cell covers 100 + 100 = 200 points, and the hMerge cell under it must not draw
  // its blue fill.
  auto spanned = table_body("<a:tbl>" + grid + R"(<a:tr h="254000">)" + cell("", R"( gridSpan="2")", red) +
                            cell("", R"( hMerge="1")", blue) + "</a:tr></a:tbl>");
  EXPECT_NE(spanned.find(R"(<rect x="0" y="0" width="200" height="20" fill="#ff0000"/>)"), std::string::npos) << spanned;
  EXPECT_EQ(spanned.find("#0000ff"), std::string::npos);
  // A span of 9 in a two-column grid is cut to the 200 points that exist. The second cell has no
  // hMerge, so it is still drawn, at x = 100.
  auto overlapped = table_body("<a:tbl>" + grid + R"(<a:tr h="254000">)" + cell("", R"( gridSpan="9")", red) +
                               cell("", "", blue) + "</a:tr></a:tbl>");
  EXPECT_NE(overlapped.find(R"(<rect x="0" y="0" width="200" height="20" fill="#ff0000"/>)"), std::string::npos);
  EXPECT_NE(overlapped.find(R"(<rect x="100" y="0" width="100" height="20" fill="#0000ff"/>)"), std::string::npos);

  // A row of height 0 grows to margin + text + margin; a row spanning cell grows nothing.
  auto grown = table_body("<a:tbl>" + grid + R"(<a:tr h="0">)" + cell("x", "", red) + "</a:tr></a:tbl>");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(grown, m, std::regex(R"re(<rect x="0" y="0" width="100" height="([^"]*)" fill="#ff0000"/>)re")));
  // 7.2 is the top and bottom margin of 3.6 points each, and 18 the text size, so the height must
  // lie between 25.2 and 30.6 points: one line with its leading.
  EXPECT_GT(std::stof(m[1]), 7.2f + 18);
  EXPECT_LT(std::stof(m[1]), 7.2f + 18 * 1.3f);
  auto spanning = table_body("<a:tbl>" + grid + R"(<a:tr h="0">)" + cell("x", R"( rowSpan="2")", red) + "</a:tr>" +
                             R"(<a:tr h="0">)" + cell("", R"( vMerge="1")") + "</a:tr></a:tbl>");
  EXPECT_NE(spanning.find(R"(<rect x="0" y="0" width="100" height="0" fill="#ff0000"/>)"), std::string::npos);

  // Without rows, or without grid columns even when a row has height and fill, nothing but the
  // empty defs element comes out.
  EXPECT_EQ(table_body("<a:tbl>" + grid + "</a:tbl>"), "<defs></defs>");
  EXPECT_EQ(table_body(R"(<a:tbl><a:tr h="254000">)" + cell("", "", red) + "</a:tr></a:tbl>"), "<defs></defs>");
}

TEST(Tables, BuiltInStyleWithAHeaderRow) {
  const std::string table =
      R"(<a:tbl><a:tblPr firstRow="1" bandRow="1"><a:tableStyleId>{5c22544a-7ee6-4342-b048-85bdc9fd1c3a}</a:tableStyleId>)"
      R"(</a:tblPr><a:tblGrid><a:gridCol w="1270000"/></a:tblGrid>)"
      R"(<a:tr h="508000">)" + cell("Head") + R"(</a:tr><a:tr h="508000">)" + cell("Body") + "</a:tr></a:tbl>";
  auto body = table_body(table);
  EXPECT_NE(body.find(R"(<rect x="0" y="0" width="100" height="40" fill="#4472c4"/>)"), std::string::npos) << body;
  // The header's bottom edge is 3 points of lt1; the body row's edges 1 point.
  EXPECT_NE(body.find(R"(<path d="M0 40L100 40" fill="none" stroke="#ffffff" stroke-width="3" stroke-linecap="square"/>)"),
            std::string::npos);
  // The same path is expected twice with different widths: the edge shared by the two rows is
  // drawn once for each of them.
  EXPECT_NE(body.find(R"(<path d="M0 40L100 40" fill="none" stroke="#ffffff" stroke-width="1" stroke-linecap="square"/>)"),
            std::string::npos);
  EXPECT_NE(body.find(R"(font-weight="700" fill="#ffffff" xml:space="preserve">Head</text>)"), std::string::npos);
  EXPECT_NE(body.find(R"(fill="#000000" xml:space="preserve">Body</text>)"), std::string::npos);
}

TEST(TableStyles, PartsAndRegions) {
  // Joins the part names in the order returned, with a space after each name. The order matters,
  // because later parts override earlier ones.
  auto names = [](const TableStyleFlags& flags, std::uint64_t rows, std::uint64_t columns, std::uint64_t r, std::uint64_t c) {
    std::string out;
    for (const auto& part : table_style_parts(flags, rows, columns, r, c)) out += std::string(part.name) + " ";
    return out;
  };
  TableStyleFlags header{true, false, false, false, true, false};
  // Banding starts after the header: row 0 gets no band, row 1 is band1H and row 2 band2H.
  EXPECT_EQ(names(header, 4, 2, 0, 0), "wholeTbl firstRow ");
  EXPECT_EQ(names(header, 4, 2, 1, 0), "wholeTbl band1H ");
  EXPECT_EQ(names(header, 4, 2, 2, 0), "wholeTbl band2H ");
  TableStyleFlags columns{false, false, true, false, false, true};
  EXPECT_EQ(names(columns, 2, 3, 0, 0), "wholeTbl firstCol ");
  EXPECT_EQ(names(columns, 2, 3, 0, 1), "wholeTbl band1V ");
  TableStyleFlags both{true, true, false, false, true, false};
  // A single row can be first and last at once; firstRow comes later in the list and so wins over
  // lastRow.
  EXPECT_EQ(names(both, 1, 1, 0, 0), "wholeTbl lastRow firstRow ");

  testing::Snippet style(R"(<a:tblStyle><a:wholeTbl><a:tcTxStyle b="on"/></a:wholeTbl><a:firstRow><a:tcTxStyle b="def"/>)"
                         R"(<a:tcStyle><a:fill><a:noFill/></a:fill></a:tcStyle></a:firstRow></a:tblStyle>)");
  SlideContext context;
  context.theme_colours = default_theme_colours();
  auto parts = table_style_parts(header, 4, 2, 0, 0);
  // The firstRow value "def" reads as off and overrides the bold of wholeTbl; it does not fall
  // through to it. Row 1 below lacks firstRow and keeps the bold.
  EXPECT_EQ(style_text_properties(context, style.root(), parts).bold, TriState::off);
  EXPECT_EQ(style_cell_fill(context, style.root(), parts, "")->kind, SlideFill::Kind::none);
  EXPECT_EQ(style_text_properties(context, style.root(), table_style_parts(header, 4, 2, 1, 0)).bold, TriState::on);
}

}  // namespace
}  // namespace quorla

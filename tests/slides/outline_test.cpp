// Outlines: the merge of own line, theme line and inherited lines; dashes, caps, joins, ends; cell borders.
#include "slides/outline.h"

#include <gtest/gtest.h>

#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// Checks how one outline is put together from a shape's own line, the theme line its style points
// to and the line of a layout placeholder. Small XML snippets are parsed, merged by the reader,
// and the resulting width, colour, dashes, cap, join and ends compared. Table cell borders go
// through a simpler reader with rules of its own. Widths in the XML are in EMU, 12,700 to a point.
const char* kTheme =
    R"(<a:theme><a:themeElements><a:fmtScheme><a:lnStyleLst>)"
    R"(<a:ln w="9525"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>)"
    R"(<a:ln w="25400"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:round/><a:headEnd type="triangle"/></a:ln>)"
    R"(</a:lnStyleLst></a:fmtScheme></a:themeElements></a:theme>)";

struct OutlineCase {
  std::string own;     // the shape's spPr children
  std::string style;   // the shape's style element
  std::string layout;  // the layout placeholder's spPr children
};

std::optional<LineStyle> outline_of(const OutlineCase& c) {
  // Static, so the theme is parsed once and outlives the contexts that point into it.
  static Snippet theme(kTheme);
  SlideContext context;
  context.theme_colours = default_theme_colours();
  context.theme_root = theme.root();
  Snippet shape("<p:sp><p:spPr>" + c.own + "</p:spPr>" + c.style + "</p:sp>");
  Snippet layout("<p:sp><p:spPr>" + c.layout + "</p:spPr></p:sp>");
  // The shape goes before its layout: the nearer line wins where both set the same thing.
  return read_outline(context, {shape.root(), layout.root()}, find_child_element(shape.root(), "style"));
}

TEST(Outlines, MergeFillWidthDashCapJoinAndEnds) {
  const std::string red = R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)";
  EXPECT_FALSE(outline_of({R"(<a:ln w="25400"/>)", "", ""}));  // a width but no fill anywhere

  // idx counts from 1, so 2 picks the second theme line: 25400 / 12700 = 2 points, a round join
  // and a triangle. Its phClr stands for the colour given in lnRef, here accent1.
  auto themed = outline_of({R"(<a:ln w="25400"/>)", R"(<p:style><a:lnRef idx="2"><a:schemeClr val="accent1"/></a:lnRef></p:style>)", ""});
  ASSERT_TRUE(themed);
  EXPECT_EQ(format_svg_colour(themed->fill.colour), "#4472c4");
  EXPECT_EQ(themed->width, 2);
  EXPECT_EQ(themed->join, "round");
  EXPECT_EQ(themed->head_end, (LineEnd{"triangle", "med", "med"}));
  // Index 0 means no theme line, so the colour beside it draws nothing.
  EXPECT_FALSE(outline_of({"", R"(<p:style><a:lnRef idx="0"><a:schemeClr val="accent1"/></a:lnRef></p:style>)", ""}));
  // An own noFill is a decision, not a gap, and the red line of the layout must not fill it.
  EXPECT_FALSE(outline_of({"<a:ln><a:noFill/></a:ln>", "", "<a:ln>" + red + "</a:ln>"}));

  auto inherited = outline_of({R"(<a:ln cap="sq"><a:bevel/></a:ln>)", "", R"(<a:ln w="12700">)" + red + "<a:round/></a:ln>"});
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->width, 1);
  EXPECT_EQ(inherited->cap, "square");
  EXPECT_EQ(inherited->join, "round");  // a later round wins over an earlier bevel

  struct Dash {
    const char* w;
    const char* preset;
    std::optional<std::string> array;
  };
  // Patterns are multiples of the width: at 1.5 points 3 1 1 1 1 1 becomes 4.5 1.5 1.5 and so on.
  // The quarter-point dot comes out as 1 3 times 0.5, not times 0.25. Solid and unknown names give
  // no array.
  const Dash dashes[] = {{"12700", "dash", "4 3"},
                         {"3175", "dot", "0.5 1.5"},
                         {"19050", "sysDashDotDot", "4.5 1.5 1.5 1.5 1.5 1.5"},
                         {"12700", "solid", std::nullopt},
                         {"12700", "custom", std::nullopt}};
  for (const auto& d : dashes) {
    auto line = outline_of({std::string(R"(<a:ln w=")") + d.w + R"(">)" + red + R"(<a:prstDash val=")" + d.preset + R"("/></a:ln>)", "", ""});
    ASSERT_TRUE(line) << d.preset;
    EXPECT_EQ(line->dash_array, d.array) << d.preset;
    EXPECT_EQ(line->cap, "butt");
  }
  auto hidden_head = outline_of({R"(<a:ln><a:headEnd type="none"/></a:ln>)",
                                 R"(<p:style><a:lnRef idx="2"><a:schemeClr val="accent1"/></a:lnRef></p:style>)", ""});
  ASSERT_TRUE(hidden_head);
  // An explicit "none" removes the theme's triangle, while the width, which is not set here, still
  // comes from the theme.
  EXPECT_FALSE(hidden_head->head_end);
  EXPECT_EQ(hidden_head->width, 2);
}

TEST(Outlines, CellBorders) {
  SlideContext context;
  context.theme_colours = default_theme_colours();
  auto border = [&](const char* xml) {
    Snippet element(xml);
    return read_cell_border(context, element.root(), std::nullopt);
  };
  EXPECT_FALSE(border(R"(<a:lnL w="0"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:lnL>)"));
  EXPECT_FALSE(border(R"(<a:lnL w="12700"><a:noFill/></a:lnL>)"));
  EXPECT_FALSE(border(R"(<a:lnL w="12700"/>)"));
  auto dashed = border(R"(<a:lnB w="12700"><a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:prstDash val="lgDashDot"/></a:lnB>)");
  ASSERT_TRUE(dashed);
  // Cell borders get a plain dash here, without the dot that the preset's name speaks of.
  EXPECT_EQ(dashed->dash_array, "3 2");
  auto plain = border(R"(<a:lnB w="x"><a:solidFill><a:srgbClr val="000000"/></a:solidFill><a:prstDash val="solid"/></a:lnB>)");
  ASSERT_TRUE(plain);
  // An unreadable width falls back to 0.75 points, which is 9525 EMU.
  EXPECT_EQ(plain->width, 0.75f);
  EXPECT_FALSE(plain->dash_array);
}

}  // namespace
}  // namespace quorla

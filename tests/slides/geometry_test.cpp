// Shape geometry: guide formulas, custom paths, the preset catalogue and the geometry step's choice.
#include "slides/geometry.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "slides/number.h"
#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// Follows a shape's geometry from XML to SVG path data. Guide formulas are evaluated into a table
// in EMU, custom paths look their coordinates up in it and come out in points, presets build the
// same kind of result from a name and adjust values, and build_shape_geometry picks between the
// two along the placeholder chain. A result holds the paths with their fill and stroke flags, the
// text rectangle and, for open lines, the points that arrowheads need. Most checks compare path
// text exactly, so number rounding and the split of arcs are part of what is tested.
std::string cust(const std::string& inner) { return "<a:custGeom xmlns:a=\"x\">" + inner + "</a:custGeom>"; }

TEST(Guides, FormulaTable) {
  const GuideTable guides{{"adj", 30000}, {"w", 1270000}};
  struct Case {
    const char* formula;
    double expected;
  };
  const Case cases[] = {
      {"val 50000", 50000},  {"val adj", 30000},     {"val nosuch", 0},      {"val 1e3", 1000},
      {"*/ w 1 0", 0},       {"*/ 100 2", 0},        {"*/ 10 3 2", 15},      {"+- 10 20", 30},
      {"+/ 10 20 0", 0},     {"+/ 10 20 3", 10},     {"at2 0 1", 5400000},   {"sqrt -4", 0},
      {"sqrt 16", 4},        {"pin 0 150 100", 100}, {"pin 0 -5 100", 0},    {"pin 0 50 100", 50},
      {"?: 0 1 2", 2},       {"?: 1 5", 5},          {"foo 1 2 3", 0},       {"", 0},
      {"abs -7", 7},         {"mod 3 4 12", 13},     {"max nan 3", 3},       {"min 3 nan", 3},
      {"cat2 10 0 5", 0},    {"val  \t\xC2\xA0 7", 7}, {"+-   1\t2\xC2\xA0""3", 0}, {"   ", 0},
      {"max 4 9 ignored 1", 9},
  };
  for (const auto& c : cases) EXPECT_NEAR(evaluate_guide_formula(c.formula, guides), c.expected, 1e-9) << c.formula;
  // The cosine of a quarter turn is not exactly zero in double arithmetic.
  EXPECT_EQ(evaluate_guide_formula("cos 100 5400000", guides), 6.123233995736766e-15);
  // Angles are in 60000ths of a degree: 5400000 / 60000 is 90.
  EXPECT_NEAR(evaluate_guide_formula("sin 100 5400000", guides), 100, 1e-12);
  EXPECT_NEAR(evaluate_guide_formula("tan 100 2700000", guides), 100, 1e-9);
  // sat2 is the first operand times the sine of the angle whose tangent is third over second, here
  // 45 degrees.
  EXPECT_NEAR(evaluate_guide_formula("sat2 10 1 1", guides), 10 / std::sqrt(2.0), 1e-12);
}

TEST(Guides, TableIsBuiltOnceInDocumentOrder) {
  Snippet plain(cust(""));
  // With no lists of its own the shape gets just the built-ins, in EMU at 12700 to the point: w is
  // 100 * 12700 = 1270000, ss is the shorter side, 50 * 12700 = 635000, and 7cd8 is seven eighths
  // of the full turn of 21600000.
  const GuideTable builtins = build_guide_table(plain.root(), 100, 50);
  EXPECT_EQ(builtins.size(), 38u);
  EXPECT_EQ(builtins.at("w"), 1270000);
  EXPECT_EQ(builtins.at("ss"), 635000);
  EXPECT_EQ(builtins.at("wd3"), 423333.3333333333);
  EXPECT_EQ(builtins.at("7cd8"), 18900000);
  EXPECT_FALSE(builtins.contains("hd10"));

  // A guide sees only what is defined before it; a guide named w shadows the built-in from then on;
  // any element with name and fmla counts; a second gdLst is not read.
  Snippet ordered(cust(R"(<a:avLst><a:gd name="adj" fmla="val 5"/></a:avLst>)"
                       R"(<a:gdLst><a:gd name="g1" fmla="+- g2 0 0"/><a:gd name="g2" fmla="val 7"/>)"
                       R"(<a:gd name="g3" fmla="+- g2 adj 0"/><a:gd name="w" fmla="val 100"/>)"
                       R"(<a:x name="g4" fmla="*/ w 2 1"/><a:gd name="nofmla"/></a:gdLst>)"
                       R"(<a:gdLst><a:gd name="g5" fmla="val 1"/></a:gdLst>)"));
  // g1 reads g2 before it is defined and so gets 0. g3 is 7 + 5 - 0 = 12, which shows that the
  // avLst is read before the gdLst. g4 doubles the new w of 100, not the built-in 1270000.
  const GuideTable guides = build_guide_table(ordered.root(), 100, 50);
  EXPECT_EQ(guides.at("g1"), 0);
  EXPECT_EQ(guides.at("g2"), 7);
  EXPECT_EQ(guides.at("g3"), 12);
  EXPECT_EQ(guides.at("w"), 100);
  EXPECT_EQ(guides.at("g4"), 200);
  EXPECT_FALSE(guides.contains("nofmla"));
  EXPECT_FALSE(guides.contains("g5"));
}

TEST(CustomGeometry, PathsScalesAndTextRect) {
  struct Case {
    float w, h;
    std::string inner;
    std::string d;
  };
  // A path with its own w and h is stretched to the box, so (100, 100) of 100 x 100 lands on (50,
  // 20); without them coordinates are EMU, and 635000 / 12700 is 50. An arc starts at the current
  // point, which fixes its centre: from (100, 50) at angle 0 with radius 50 that is (50, 50), and
  // 90 degrees, clockwise because y grows downwards, ends at (50, 100). A swing just over a
  // quarter is halved, with the joint at 50 + 50 * cos 45 = 85.36. A zero radius draws nothing and
  // leaves the current point alone.
  const Case cases[] = {
      {50, 20, R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="0" y="0"/></a:moveTo>)"
               R"(<a:lnTo><a:pt x="100" y="100"/></a:lnTo></a:path></a:pathLst>)",
       "M0 0L50 20"},
      {100, 100, R"(<a:pathLst><a:path><a:moveTo><a:pt x="0" y="0"/></a:moveTo>)"
                 R"(<a:lnTo><a:pt x="635000" y="127000"/></a:lnTo><a:lnTo><a:pt x="hc" y="vc"/></a:lnTo></a:path></a:pathLst>)",
       "M0 0L50 10L50 50"},
      // A w of 0 or one that is a guide name leaves the path in EMU.
      {10, 10, R"(<a:pathLst><a:path w="0" h="hc"><a:moveTo><a:pt x="127000" y="127000"/></a:moveTo></a:path></a:pathLst>)",
       "M10 10"},
      // Arcs: a quarter turn is one piece, a hair more is two, a full turn four, a negative swing sweeps back.
      {100, 100, R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="100" y="50"/></a:moveTo>)"
                 R"(<a:arcTo wR="50" hR="50" stAng="0" swAng="5400000"/></a:path></a:pathLst>)",
       "M100 50A50 50 0 0 1 50 100"},
      {100, 100, R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="100" y="50"/></a:moveTo>)"
                 R"(<a:arcTo wR="50" hR="50" stAng="0" swAng="-5400000"/></a:path></a:pathLst>)",
       "M100 50A50 50 0 0 0 50 0"},
      {100, 100, R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="100" y="50"/></a:moveTo>)"
                 R"(<a:arcTo wR="50" hR="50" stAng="0" swAng="5400001"/></a:path></a:pathLst>)",
       "M100 50A50 50 0 0 1 85.36 85.36A50 50 0 0 1 50 100"},
      {100, 100, R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="100" y="50"/></a:moveTo>)"
                 R"(<a:arcTo wR="50" hR="50" stAng="0" swAng="21600000"/></a:path></a:pathLst>)",
       "M100 50A50 50 0 0 1 50 100A50 50 0 0 1 0 50A50 50 0 0 1 50 0A50 50 0 0 1 100 50"},
      {100, 100, R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="10" y="10"/></a:moveTo>)"
                 R"(<a:arcTo wR="0" hR="50" stAng="0" swAng="5400000"/><a:lnTo><a:pt x="20" y="20"/></a:lnTo></a:path></a:pathLst>)",
       "M10 10L20 20"},
      // Too few points write nothing; an lnTo first gets no move in front of it; quadratic curves.
      {100, 100, R"(<a:pathLst><a:path w="100" h="100"><a:lnTo><a:pt x="1" y="2"/></a:lnTo><a:moveTo/>)"
                 R"(<a:quadBezTo><a:pt x="5" y="5"/></a:quadBezTo><a:quadBezTo><a:pt x="5" y="5"/><a:pt x="10" y="0"/></a:quadBezTo>)"
                 R"(<a:bogus><a:pt x="9" y="9"/></a:bogus><a:close/></a:path></a:pathLst>)",
       "L1 2Q5 5 10 0Z"},
  };
  for (const auto& c : cases) {
    Snippet geometry(cust(c.inner));
    auto result = evaluate_custom_geometry(geometry.root(), c.w, c.h);
    ASSERT_EQ(result.paths.size(), 1u) << c.inner;
    EXPECT_EQ(result.paths[0].d, c.d) << c.inner;
  }
}

TEST(CustomGeometry, HostileArcSwingFinishesWithFewPieces) {
  Snippet geometry(cust(R"(<a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="100" y="50"/></a:moveTo>)"
                        R"(<a:arcTo wR="50" hR="50" stAng="0" swAng="2147483647"/>)"
                        R"(<a:arcTo wR="50" hR="50" stAng="0" swAng="1e300"/><a:arcTo wR="50" hR="50" swAng="inf"/></a:path></a:pathLst>)"));
  auto result = evaluate_custom_geometry(geometry.root(), 100, 100);
  ASSERT_EQ(result.paths.size(), 1u);
  const auto& d = result.paths[0].d;
  // At a quarter turn a piece, the first swing alone would take nearly 400 arcs, so the bound
  // shows that long swings are cut down before they are split. The infinite swing must not leave a
  // NaN in the path either.
  EXPECT_LE(std::count(d.begin(), d.end(), 'A'), 8 + 8);
  EXPECT_EQ(d.find("NaN"), std::string::npos);
  // 2147483647 / 60000 degrees is 35791 turns and 142.3 degrees: the first arc ends there.
  const double end = 2147483647.0 / 60000.0 * 3.141592653589793 / 180.0;
  // The expected x goes through the same number writer as the path, so both are rounded alike. The
  // arc starts at angle 0, so its swing is also its end angle, and whole turns dropped from it do
  // not move the end.
  std::string expected_end;
  append_svg_number(expected_end, static_cast<float>(50 + 50 * std::cos(end)));
  EXPECT_NE(d.find(expected_end), std::string::npos) << d;
}

TEST(CustomGeometry, FlagsLineEndsAndTextRect) {
  Snippet geometry(cust(
      R"(<a:gdLst><a:gd name="q" fmla="*/ w 1 4"/></a:gdLst><a:rect l="wd4" t="hd4" r="r" b="b"/><a:pathLst>)"
      R"(<a:path w="10" h="10" fill="none" stroke="0"><a:moveTo><a:pt x="1" y="1"/></a:moveTo><a:lnTo><a:pt x="2" y="2"/></a:lnTo>)"
      R"(<a:lnTo><a:pt x="3" y="1"/></a:lnTo></a:path>)"
      R"(<a:path fill="darken" stroke="true"><a:moveTo><a:pt x="0" y="0"/></a:moveTo><a:lnTo><a:pt x="q" y="0"/></a:lnTo><a:close/></a:path>)"
      R"(<a:path stroke="false"><a:moveTo><a:pt x="0" y="0"/></a:moveTo></a:path>)"
      R"(<a:path w="10" h="10" stroke="1"><a:moveTo><a:pt x="0" y="0"/></a:moveTo>)"
      R"(<a:cubicBezTo><a:pt x="1" y="0"/><a:pt x="2" y="5"/><a:pt x="4" y="4"/></a:cubicBezTo></a:path></a:pathLst>)"));
  auto result = evaluate_custom_geometry(geometry.root(), 100, 40);
  ASSERT_EQ(result.paths.size(), 4u);
  EXPECT_FALSE(result.paths[0].filled);
  EXPECT_FALSE(result.paths[0].stroked);
  EXPECT_TRUE(result.paths[1].filled);
  EXPECT_TRUE(result.paths[1].stroked);
  EXPECT_FALSE(result.paths[2].stroked);
  EXPECT_TRUE(result.paths[3].stroked);
  // q is a quarter of w, 317500 EMU, which is 25 points. This path has no w and h, so the guide
  // value is used unscaled.
  EXPECT_EQ(result.paths[1].d, "M0 0L25 0Z");
  // The last open path wins; a closed or move-only path in between changes nothing.
  ASSERT_TRUE(result.line_ends);
  EXPECT_EQ(result.line_ends->head, (PointF{0, 0}));
  // For a curve the neighbouring points are its control points, since they give the direction at
  // each end. The 10 x 10 path is stretched to 100 x 40, so (1, 0) becomes (10, 0), (2, 5) becomes
  // (20, 20) and the end (4, 4) becomes (40, 16).
  EXPECT_EQ(result.line_ends->head_from, (PointF{10, 0}));
  EXPECT_EQ(result.line_ends->tail, (PointF{40, 16}));
  EXPECT_EQ(result.line_ends->tail_from, (PointF{20, 20}));
  EXPECT_EQ(result.text_rect.left, 25);
  EXPECT_EQ(result.text_rect.top, 10);
  EXPECT_EQ(result.text_rect.right, 100);
  EXPECT_EQ(result.text_rect.bottom, 40);

  Snippet open(cust(R"(<a:pathLst><a:path w="10" h="10"><a:moveTo><a:pt x="1" y="1"/></a:moveTo>)"
                    R"(<a:lnTo><a:pt x="2" y="2"/></a:lnTo><a:lnTo><a:pt x="3" y="1"/></a:lnTo></a:path></a:pathLst>)"
                    R"(<a:rect l="0" t="0" r="0" b="10"/>)"));
  auto polyline = evaluate_custom_geometry(open.root(), 10, 10);
  ASSERT_TRUE(polyline.line_ends);
  EXPECT_EQ(polyline.line_ends->head, (PointF{1, 1}));
  // On a polyline each end looks to the point next to it, not to the far end, so an arrowhead
  // follows the last segment.
  EXPECT_EQ(polyline.line_ends->head_from, (PointF{2, 2}));
  EXPECT_EQ(polyline.line_ends->tail, (PointF{3, 1}));
  EXPECT_EQ(polyline.line_ends->tail_from, (PointF{2, 2}));
  EXPECT_EQ(polyline.text_rect.right, 10);  // an empty rect gives the whole box

  // No pathLst: nothing drawn, the whole box for text even with a rect.
  Snippet none(cust(R"(<a:gdLst><a:gd name="a" fmla="val 1"/></a:gdLst><a:rect l="10" t="10" r="20" b="20"/>)"));
  auto empty = evaluate_custom_geometry(none.root(), 30, 40);
  EXPECT_TRUE(empty.paths.empty());
  EXPECT_FALSE(empty.line_ends);
  EXPECT_EQ(empty.text_rect.left, 0);
  EXPECT_EQ(empty.text_rect.bottom, 40);
}

TEST(PresetAdjust, OnlyValFormulasAreRead) {
  Snippet geometry(
      R"(<a:prstGeom xmlns:a="x" prst="roundRect"><a:avLst><a:gd name="a" fmla="val 50000"/><a:gd name="b" fmla="val 5e4"/>)"
      R"(<a:gd name="c" fmla="val  50000 "/><a:gd name="d" fmla="val50000"/><a:gd name="e" fmla="VAL 50000"/>)"
      R"(<a:gd name="f" fmla="*/ 1 2 3"/><a:gd name="g" fmla="val x"/><a:gd name="a" fmla="val 7"/><a:gd fmla="val 1"/></a:avLst>)"
      R"(<a:avLst><a:gd name="h" fmla="val -2.5"/></a:avLst></a:prstGeom>)");
  const AdjustValues values = read_preset_adjust_values(geometry.root());
  // The word val must be in lower case and followed by space and a number, which leaves out d, e,
  // f and g; extra spaces do no harm. A repeated name keeps its last value, so a is 7, and an
  // entry without a name is dropped. Unlike a second gdLst in custom geometry, a second avLst is
  // read, which is where h comes from.
  EXPECT_EQ(values, (AdjustValues{{"a", 7}, {"b", 50000}, {"c", 50000}, {"h", -2.5f}}));
}

struct PresetCase {
  const char* name;
  float w, h;
  // Left empty, the preset draws with its own default values.
  AdjustValues adjust;
  const char* d;
};

TEST(Presets, WorkedPaths) {
  // The default corner of roundRect is a sixth of the shorter side, 50 / 6 = 8.33; adj 80000 asks
  // for 40 but is held at half that side, 25. A callout's tip lies at the centre plus its adjust
  // values as shares of the box: 150000 and 0 give 50 + 1.5 * 100 = 200 and 25. The arrow head of
  // leftArrow is half the shorter side long, 50. An unknown name draws a rectangle. A donut whose
  // ring takes up the whole radius still writes its hole, as arcs of radius 0 turning the other
  // way.
  const PresetCase cases[] = {
      {"rect", 100, 50, {}, "M0 0L100 0L100 50L0 50Z"},
      {"Rect", 100, 50, {}, "M0 0L100 0L100 50L0 50Z"},
      {"noSuchShape", 100, 50, {}, "M0 0L100 0L100 50L0 50Z"},
      {"ellipse", 100, 50, {}, "M0 25A50 25 0 0 1 100 25A50 25 0 0 1 0 25Z"},
      {"roundRect", 100, 50, {},
       "M8.33 0L91.67 0A8.33 8.33 0 0 1 100 8.33L100 41.67A8.33 8.33 0 0 1 91.67 50L8.33 50A8.33 8.33 0 0 1 0 "
       "41.67L0 8.33A8.33 8.33 0 0 1 8.33 0Z"},
      {"roundRect", 100, 50, {{"adj", 80000}},
       "M25 0L75 0A25 25 0 0 1 100 25L100 25A25 25 0 0 1 75 50L25 50A25 25 0 0 1 0 25L0 25A25 25 0 0 1 25 0Z"},
      {"roundRect", 100, 0, {}, "M0 0L100 0L100 0L0 0Z"},
      {"star4", 100, 100, {}, "M50 0L58.84 41.16L100 50L58.84 58.84L50 100L41.16 58.84L0 50L41.16 41.16Z"},
      {"pentagon", 100, 100, {}, "M50 0L97.55 38.2L79.39 100L20.61 100L2.45 38.2Z"},
      {"arc", 100, 100, {}, "M50 0A50 50 0 0 1 100 50"},
      {"pie", 100, 100, {}, "M100 50A50 50 0 1 1 50 0L50 50Z"},
      {"line", 100, 50, {}, "M0 0L100 50"},
      {"bentConnector3", 100, 50, {}, "M0 0L50 0L50 50L100 50"},
      {"bentConnector5", 100, 50, {}, "M0 0L50 0L50 50L100 50"},
      {"curvedConnector3", 100, 50, {}, "M0 0C50 0 50 50 100 50"},
      {"wedgeRectCallout", 100, 50, {}, "M0 0L100 0L100 50L0 50ZM25 49.5L29.17 56.25L42 49.5Z"},
      {"wedgeRectCallout", 100, 50, {{"adj1", 150000}, {"adj2", 0}}, "M0 0L100 0L100 50L0 50ZM99.5 30L200 25L99.5 37.5Z"},
      {"callout1", 100, 50, {{"adj1", 150000}, {"adj2", 0}}, "M0 0L100 0L100 50L0 50Z"},
      {"callout1", 100, 50, {}, "M0 0L100 0L100 50L0 50ZM25 49.5L29.17 56.25L42 49.5Z"},
      {"leftArrow", 200, 100, {}, "M200 25L50 25L50 0L0 50L50 100L50 75L200 75Z"},
      {"donut", 100, 100, {{"adj", 50000}}, "M0 50A50 50 0 0 1 100 50A50 50 0 0 1 0 50ZM50 50A0 0 0 0 0 50 50A0 0 0 0 0 50 50Z"},
      {"blockArc", 100, 100, {{"adj3", 50000}},
       "M0 50A50 50 0 0 1 100 50L50 50A0 0 0 0 0 50 50Z"},
      {"flowChartDelay", 100, 50, {}, "M0 0L50 0A50 25 0 0 1 50 50L0 50Z"},
  };
  for (const auto& c : cases) {
    auto geometry = build_preset_shape_path(c.name, c.w, c.h, c.adjust);
    ASSERT_FALSE(geometry.paths.empty()) << c.name;
    EXPECT_EQ(geometry.paths[0].d, c.d) << c.name;
  }
  EXPECT_EQ(build_preset_shape_path("irregularSeal1", 80, 60, {}).paths[0].d,
            build_preset_shape_path("star12", 80, 60, {}).paths[0].d);
}

TEST(Presets, TextRectsFlagsAndLineEnds) {
  auto round = build_preset_shape_path("roundRect", 100, 50, {{"adj", 80000}});
  // 80000 asks for a radius of 40, and the inset is 40 * (1 - cos 45) = 11.7156. From the drawn
  // radius of 25 it would be only 7.32.
  EXPECT_NEAR(round.text_rect.left, 11.7156f, 1e-3);  // the inset uses the radius before its limit

  auto left = build_preset_shape_path("leftArrow", 200, 100, {});
  // The text may run into the head up to where the shaft's edge, carried on, meets the slope: from
  // (50, 0) to (0, 50), y = 25 is reached at x = 25.
  EXPECT_EQ(left.text_rect.left, 25);
  EXPECT_EQ(left.text_rect.top, 25);
  EXPECT_EQ(left.text_rect.right, 200);
  EXPECT_EQ(left.text_rect.bottom, 75);

  auto arc = build_preset_shape_path("arc", 100, 100, {});
  EXPECT_FALSE(arc.paths[0].filled);
  ASSERT_TRUE(arc.line_ends);
  EXPECT_NEAR(arc.line_ends->head.x, 50, 1e-4);
  EXPECT_NEAR(arc.line_ends->head.y, 0, 1e-4);
  EXPECT_NEAR(arc.line_ends->tail_from.x, 100, 1e-4);
  EXPECT_NEAR(arc.line_ends->tail_from.y, 50, 1e-4);

  auto line = build_preset_shape_path("line", 100, 50, {});
  EXPECT_FALSE(line.paths[0].filled);
  ASSERT_TRUE(line.line_ends);
  EXPECT_EQ(line.line_ends->head_from, (PointF{100, 50}));
  EXPECT_EQ(line.line_ends->tail, (PointF{100, 50}));
  EXPECT_EQ(line.line_ends->tail_from, (PointF{0, 0}));

  auto bracket = build_preset_shape_path("bracePair", 100, 50, {});
  EXPECT_FALSE(bracket.paths[0].filled);
  EXPECT_FALSE(bracket.line_ends);
  EXPECT_EQ(bracket.paths[0].d.find('Z'), std::string::npos);

  auto cube = build_preset_shape_path("cube", 100, 100, {});
  ASSERT_EQ(cube.paths.size(), 2u);
  EXPECT_FALSE(cube.paths[1].filled);
  EXPECT_TRUE(cube.paths[1].stroked);
  // The second path only adds the inner edges, which meet at (75, 25), a quarter of the side in
  // from the outline. It is unfilled so that it does not paint over the first.
  EXPECT_EQ(cube.paths[1].d, "M0 25L75 25L100 0M75 25L75 100");
  EXPECT_FALSE(build_preset_shape_path("rect", 1, 1, {}).line_ends);
}

TEST(Presets, CatalogueHasEveryNameOnceAndEachDraws) {
  const auto& names = preset_shape_names();
  // A preset added to the catalogue changes this count. The set drops repeats, so equal sizes mean
  // that no name is listed twice.
  EXPECT_EQ(names.size(), 108u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  const std::string box = build_preset_shape_path("rect", 120, 80, {}).paths[0].d;
  const std::set<std::string_view> plain_boxes = {"rect", "plaque", "bevel", "frame", "halfFrame", "corner",
                                                  "flowChartProcess", "flowChartPredefinedProcess",
                                                  "flowChartInternalStorage", "actionButtonBlank"};
  for (auto name : names) {
    auto geometry = build_preset_shape_path(name, 120, 80, {});
    ASSERT_FALSE(geometry.paths.empty()) << name;
    const std::string& d = geometry.paths[0].d;
    EXPECT_EQ(d.find("NaN"), std::string::npos) << name;
    // The check works both ways: a name outside the list that falls back to the rectangle fails,
    // and so does a listed one that gets an outline of its own. A new preset drawn as a plain box
    // must be added to the list.
    EXPECT_EQ(d == box, plain_boxes.contains(name)) << name;
  }
}

TEST(ShapeGeometryStep, CustomFirstThenPresetOverThePlaceholderChain) {
  Snippet own(R"(<p:sp xmlns:p="p" xmlns:a="a"><p:spPr/></p:sp>)");
  Snippet layout(R"(<p:sp xmlns:p="p" xmlns:a="a"><p:spPr><a:prstGeom><a:avLst><a:gd name="adj" fmla="val 0"/></a:avLst></a:prstGeom></p:spPr></p:sp>)");
  Snippet custom(R"(<p:sp xmlns:p="p" xmlns:a="a"><p:spPr><a:prstGeom prst="ellipse"/><a:custGeom><a:pathLst><a:path>)"
                 R"(<a:moveTo><a:pt x="0" y="0"/></a:moveTo></a:path></a:pathLst></a:custGeom></p:spPr></p:sp>)");
  // An empty spPr does not end the search, which goes on to the layout. The prstGeom there has no
  // prst and draws a rectangle, the same as when the chain holds no geometry at all.
  EXPECT_EQ(build_shape_geometry({own.root(), layout.root()}, 10, 20).paths[0].d, "M0 0L10 0L10 20L0 20Z");
  EXPECT_EQ(build_shape_geometry({own.root()}, 10, 20).paths[0].d, "M0 0L10 0L10 20L0 20Z");
  // The custom path wins although the ellipse stands before it in the same spPr; the ellipse would
  // start at (0, 10).
  EXPECT_EQ(build_shape_geometry({custom.root()}, 10, 20).paths[0].d, "M0 0");
}

}  // namespace
}  // namespace quorla

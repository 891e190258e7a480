// Path commands, whole outlines, polygon points, guide look-ups and gradient stop elements.
#include "slides/path.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "slides/svg_render.h"
#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// These tests fix the exact SVG text that the path and gradient writers produce, and the numbers
// that the geometry and guide helpers return. The writers append to the string they are given,
// which is why it is cleared between checks. Guide look-ups feed the point collection: an operand
// is resolved first, then scaled or used as a coordinate. The last test goes further, takes a
// heavy path apart again and renders it to compare pixels.
TEST(PathWriters, WriteCommandsBackToBack) {
  std::string out;
  write_path_move(out, 0, 0);
  // Small fractions are rounded away, and -0.001 comes out as "0", never as "-0".
  write_path_line(out, 10.004f, -0.001f);
  write_path_cubic(out, 1, 2, 3, 4, 5, 6.5f);
  // The rotation is not an argument: the writer puts a 0 between the radii and the two flags.
  write_path_arc(out, 2, 3, 1, 0, 7, 8);
  EXPECT_EQ(out, "M0 0L10 0C1 2 3 4 5 6.5A2 3 0 1 0 7 8");

  out.clear();
  write_polyline_path(out, {{0, 0}, {10, 0}, {10, 5}});
  EXPECT_EQ(out, "M0 0L10 0L10 5Z");
  out.clear();
  write_polyline_path(out, {});
  EXPECT_EQ(out, "Z");

  out.clear();
  // Two half circles, because SVG draws nothing for an arc that ends where it starts.
  write_circle_path(out, 5, 5, 5, 5);
  EXPECT_EQ(out, "M0 5A5 5 0 0 1 10 5A5 5 0 0 1 0 5Z");

  out.clear();
  // Unlike write_polyline_path, this leaves the outline open, without a Z.
  append_polyline_commands(out, {{10, 20}, {30.5f, 40}, {50, 12.25f}}, 0);
  EXPECT_EQ(out, "M10 20L30.5 40L50 12.25");
}

TEST(PathWriters, RoundedRectClampsItsRadius) {
  struct Case {
    float w, h, r;
    const char* expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The radius is held to half the shorter side: 9 on a 10 x 4 box becomes 2, which leaves the
  // upright sides with no length. Zero and negative radii give a plain rectangle without arcs. NaN
  // ends up at the largest radius, so it never reaches the text.
  const Case cases[] = {
      {10, 4, 1, "M1 0L9 0A1 1 0 0 1 10 1L10 3A1 1 0 0 1 9 4L1 4A1 1 0 0 1 0 3L0 1A1 1 0 0 1 1 0Z"},
      {10, 4, 9, "M2 0L8 0A2 2 0 0 1 10 2L10 2A2 2 0 0 1 8 4L2 4A2 2 0 0 1 0 2L0 2A2 2 0 0 1 2 0Z"},
      {10, 4, 0, "M0 0L10 0L10 4L0 4Z"},
      {10, 4, -3, "M0 0L10 0L10 4L0 4Z"},
      {10, 4, nan, "M2 0L8 0A2 2 0 0 1 10 2L10 2A2 2 0 0 1 8 4L2 4A2 2 0 0 1 0 2L0 2A2 2 0 0 1 2 0Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_rounded_rect_path(out, c.w, c.h, c.r);
    EXPECT_EQ(out, c.expected) << c.r;
  }
}

TEST(Geometry, PolygonStartsAtTheTopAndTurnsClockwise) {
  auto square = compute_polygon_vertices(4, 10, 10);
  ASSERT_EQ(square.size(), 4u);
  // Clockwise on screen, where y grows downwards: top, right, bottom, left.
  const PointF expected[] = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(square[i].x, expected[i].x, 1e-4) << i;
    EXPECT_NEAR(square[i].y, expected[i].y, 1e-4) << i;
  }
  EXPECT_TRUE(compute_polygon_vertices(0, 10, 10).empty());
  EXPECT_EQ(compute_polygon_vertices(4, 10, 10, 1, 3).size(), 2u);

  // A visual angle of 45 degrees on a wide ellipse lies on the diagonal of its box.
  auto p = ellipse_point_at_angle(20, 10, 0, 0, 0.78539819f);
  // Taken as the ellipse's own parameter, 45 degrees would give an x twice the y, as 20 is twice
  // 10. Measured as seen from the centre, both are equal.
  EXPECT_NEAR(p.x, p.y, 1e-4);
}

TEST(Guides, OperandsAreNumbersThenNamesThenZero) {
  GuideTable guides{{"adj1", 25000}, {"w", 914400}};
  EXPECT_EQ(evaluate_guide_operand(guides, "-2500"), -2500);
  EXPECT_EQ(evaluate_guide_operand(guides, "1e3"), 1000);
  EXPECT_EQ(evaluate_guide_operand(guides, "adj1"), 25000);
  EXPECT_EQ(evaluate_guide_operand(guides, "adj2"), 0);
  EXPECT_EQ(evaluate_guide_operand(guides, " 5"), 0);  // not a number, not a name
  // A null pointer lets a caller tell an unknown name from a guide whose value is zero.
  EXPECT_EQ(lookup_guide_value(GuideTable{}, "w"), nullptr);

  Snippet rect(R"(<a:rect xmlns:a="x" l="w" t="12700" r="nope"/>)");
  // The operand is divided by the scale: 914400 / 12700 = 72. An unknown name and a missing
  // attribute both give 0.
  EXPECT_EQ(read_guide_attribute(guides, rect.root(), 12700, "l"), 72);
  EXPECT_EQ(read_guide_attribute(guides, rect.root(), 12700, "t"), 1);
  EXPECT_EQ(read_guide_attribute(guides, rect.root(), 12700, "r"), 0);
  EXPECT_EQ(read_guide_attribute(guides, rect.root(), 12700, "b"), 0);

  // Points are recognised by their name without the prefix, other elements are passed over, and a
  // missing coordinate counts as 0.
  Snippet line(R"(<lnTo><pt x="adj1" y="7"/><other/><a:pt x="3"/></lnTo>)");
  auto points = collect_path_points(guides, line.root());
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].x, 25000);
  EXPECT_EQ(points[0].y, 7);
  EXPECT_EQ(points[1].x, 3);
  EXPECT_EQ(points[1].y, 0);
  Snippet empty("<lnTo/>");
  EXPECT_TRUE(collect_path_points(guides, empty.root()).empty());
}

TEST(Guides, AdjustWalkCrossesEveryAvLst) {
  Snippet geometry(
      R"(<prstGeom><avLst><gd name="a"/><x/><gd name="b"/></avLst><gdLst><gd name="no"/></gdLst>)"
      R"(<avLst/><avLst><gd name="c"/></avLst></prstGeom>)");
  // The walk keeps its place between calls. It must skip <x/>, stay out of gdLst and not stop at
  // the empty avLst, or "c" would be lost.
  AdjustGuideWalk walk(geometry.root());
  std::string names;
  while (auto gd = next_adjust_guide(walk)) names += gd.attribute("name").value();
  EXPECT_EQ(names, "abc");
}

TEST(GradientStopElements, WriteOffsetColourAndOpacity) {
  std::string out;
  // Stops keep the order given, even when offsets go back. 0.5 becomes 80 in hex, 2 and -1 are
  // clamped to ff and 00, and an opacity of 0.9995 rounds to 1 and is left out.
  append_gradient_stops(out, {{0.5f, {1, 0.5f, 0, 0.5f}}, {1, {0, 0, 1, 0.9995f}}, {0.35f, {2, -1, 0, 1}}});
  EXPECT_EQ(out,
            R"(<stop offset="0.5" stop-color="#ff8000" stop-opacity="0.5"/>)"
            R"(<stop offset="1" stop-color="#0000ff"/>)"
            R"(<stop offset="0.35" stop-color="#ff0000"/>)");
}

// A path of many segments that cross each other: what librsvg would spend minutes measuring is
// filled through a clip of its outline and stroked in pieces, and it looks the same.
TEST(ShapePaths, AHeavyPathIsFilledThroughAClipAndStrokedInPieces) {
  std::string d = "M0 0";
  const int points = 6000;
  // The multipliers scatter the points over the 200 x 200 square, so the segments cross. The
  // largest product is about 628 million and fits an int; beyond some 20,000 points it would
  // overflow.
  for (int i = 1; i < points; ++i) {
    write_path_line(d, 200.0f * static_cast<float>((i * 7919) % 1000) / 1000,
                    200.0f * static_cast<float>((i * 104729) % 997) / 997);
  }
  d += 'Z';
  const std::string fill = R"( fill="#0000ff")", stroke = R"( stroke="#ff0000" stroke-width="1")";
  std::uint64_t id = 0;

  std::string small;
  write_shape_path(small, "M0 0L10 0L10 5Z", fill, stroke, id);
  EXPECT_EQ(small, R"(<path d="M0 0L10 0L10 5Z" fill="#0000ff" stroke="#ff0000" stroke-width="1"/>)");

  std::string heavy;
  write_shape_path(heavy, d, fill, stroke, id);
  // The counter is shared by both calls, so 1 also shows that the light path took no id.
  EXPECT_EQ(id, 1u);
  EXPECT_NE(heavy.find(R"(<clipPath id="hp1"><path d=")" + d + R"("/></clipPath>)"), std::string::npos);
  // The longer raw string delimiter is needed because the text itself holds a bracket followed by
  // a quote.
  EXPECT_NE(heavy.find(R"~(fill="#0000ff" clip-path="url(#hp1)"/>)~"), std::string::npos);
  // The pieces: every segment once, the closing one as a line back to the start, each piece
  // starting where the last ended.
  std::size_t pieces = 0, segments = 0;
  std::string joined;
  // Starts after the clip, whose own path would otherwise be counted as a piece.
  for (std::size_t at = heavy.find(R"(<path d="M)", heavy.find("</clipPath>")); at != std::string::npos;
       at = heavy.find(R"(<path d="M)", at + 1)) {
    const std::size_t start = at + 9, end = heavy.find('"', start);
    const std::string piece = heavy.substr(start, end - start);
    EXPECT_NE(heavy.find(R"(" fill="none" stroke="#ff0000" stroke-width="1"/>)", end - 1), std::string::npos);
    const std::size_t lines = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), 'L'));
    EXPECT_LE(lines, kStrokePieceSegments);
    segments += lines;
    // Later pieces lose their opening M and its point, so the joined text reads as one run of
    // lines.
    joined += pieces == 0 ? piece : piece.substr(piece.find('L'));
    ++pieces;
  }
  // 5,999 written lines and the closing one make 6,000.
  EXPECT_EQ(segments, static_cast<std::size_t>(points));
  EXPECT_EQ(joined, d.substr(0, d.size() - 1) + "L0 0");

  // Filled alone, the clip gives the pixels of the path itself.
  auto pixels = [](const std::string& body) {
    auto slide = parse_slide_svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)" + body + "</svg>");
    EXPECT_TRUE(slide.ok());
    std::vector<std::uint8_t> all;
    if (!slide.ok()) return all;
    (void)draw_slide_rows(*slide, PixelSize{400, 400}, [&](std::span<const std::uint8_t> rows, std::uint32_t) -> Status {
      // The rows arrive in batches and are gathered into one buffer for the comparison.
      all.insert(all.end(), rows.begin(), rows.end());
      return {};
    });
    return all;
  };
  std::string clipped;
  write_shape_path(clipped, d, fill, "", id);
  const auto direct = pixels("<path d=\"" + d + "\"" + fill + "/>");
  EXPECT_EQ(pixels(clipped), direct);
  // Two empty buffers would be equal as well, so the reference must really have drawn something.
  EXPECT_GT(std::count(direct.begin(), direct.end(), 255), 1000);
}

}  // namespace
}  // namespace quorla

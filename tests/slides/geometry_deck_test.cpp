// Shapes with their real outlines, converted end to end through the developer driver without the
// Office road: a red ellipse, a triangle from custom geometry and a connector with an arrowhead.
#include <cstdint>

#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::DeckSpec;
using testing::part_xml;

using testing::q;

// Box in points (12700 EMU each).
std::string deck_xfrm(int x, int y, int cx, int cy) {
  auto emu = [](int points) { return std::to_string(points * 12700); };
  return "<a:xfrm><a:off x=\"" + emu(x) + "\" y=\"" + emu(y) + "\"/><a:ext cx=\"" + emu(cx) + "\" cy=\"" + emu(cy) +
         "\"/></a:xfrm>";
}

// A one-slide deck of `shapes` in the test home's decks folder.
fs::path write_slide_deck(testing::TestHome& home, const std::string& name, const std::string& shapes) {
  DeckSpec spec;
  spec.slides = {part_xml("sld", "<p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld>")};
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  const auto bytes = testing::make_deck(spec);
  testing::write_file(folder / name, std::string(bytes.begin(), bytes.end()));
  return folder / name;
}

TEST(GeometryDeck, OutlinesShowInThePicture) {
  const std::string nv = R"(<p:nvSpPr><p:cNvPr id="2" name="s"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>)";
  const std::string shapes =
      "<p:sp>" + nv + "<p:spPr>" + deck_xfrm(100, 100, 200, 100) +
      R"(<a:prstGeom prst="ellipse"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></p:spPr></p:sp>)"
      "<p:sp>" + nv + "<p:spPr>" + deck_xfrm(400, 100, 200, 100) +
      R"(<a:custGeom><a:avLst/><a:gdLst/><a:rect l="l" t="t" r="r" b="b"/><a:pathLst><a:path w="2" h="2">)"
      R"(<a:moveTo><a:pt x="1" y="0"/></a:moveTo><a:lnTo><a:pt x="2" y="2"/></a:lnTo><a:lnTo><a:pt x="0" y="2"/></a:lnTo>)"
      R"(<a:close/></a:path></a:pathLst></a:custGeom><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></p:spPr></p:sp>)"
      R"(<p:cxnSp><p:nvCxnSpPr><p:cNvPr id="4" name="c"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr>)" +
      deck_xfrm(100, 300, 400, 0) +
      R"(<a:prstGeom prst="straightConnector1"><a:avLst/></a:prstGeom><a:ln w="38100"><a:solidFill><a:srgbClr val="000000"/>)"
      R"(</a:solidFill><a:tailEnd type="triangle" w="lg" len="lg"/></a:ln></p:spPr></p:cxnSp>)";
  testing::TestHome home;
  const auto deck = write_slide_deck(home, "shapes.pptx", shapes);
  const auto folder = deck.parent_path();

  auto run = testing::run_driver(home, "--no-office PNG " + q(folder / "shapes.pptx"));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const auto png = folder / "shapes.png";
  // 960 x 540 points drawn 1920 pixels wide: two pixels per point.
  auto pixel = [&](int x_pt, int y_pt) {
    return testing::run_command_line("vips getpoint " + q(png) + " " + std::to_string(2 * x_pt) + " " +
                                     std::to_string(2 * y_pt) + " 2>&1")
        .out;
  };
  const std::string white = "255 255 255 \n";
  EXPECT_EQ(pixel(200, 150), "255 0 0 \n");  // the ellipse's centre
  EXPECT_EQ(pixel(103, 103), white);         // its box's corner, outside the outline
  EXPECT_EQ(pixel(500, 190), "0 0 255 \n");  // inside the triangle
  EXPECT_EQ(pixel(404, 104), white);         // its box's corner, outside the outline
  EXPECT_EQ(pixel(300, 300), "0 0 0 \n");    // the connector
  EXPECT_EQ(pixel(492, 303), "0 0 0 \n");    // the arrowhead, wider than the 3 pt line
  EXPECT_EQ(pixel(470, 303), white);         // beside the line, before the head

  auto pdf = testing::run_driver(home, "--no-office PDF " + q(folder / "shapes.pptx"));
  ASSERT_EQ(pdf.code, 0) << pdf.out << pdf.err;
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(folder / "shapes.pdf") + " >/dev/null 2>&1").status, 0);
}

// A freeform of 99,999 points that cross each other (just within the points a slide may hold), with
// a fill and an outline: both outputs are made (the renderer's exact measure of such a path took
// minutes) and show the shape.
TEST(GeometryDeck, AFreeformOfManyCrossingPointsConverts) {
  std::string path = R"(<a:moveTo><a:pt x="0" y="0"/></a:moveTo>)";
  for (int i = 1; i < 99'999; ++i) {
    path += R"(<a:lnTo><a:pt x=")" + std::to_string((i * 7919) % 1000) + R"(" y=")" +
            std::to_string(std::int64_t{i} * 104729 % 997) + R"("/></a:lnTo>)";
  }
  const std::string shape =
      R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="f"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>)" + deck_xfrm(100, 100, 300, 300) +
      R"(<a:custGeom><a:avLst/><a:gdLst/><a:rect l="l" t="t" r="r" b="b"/><a:pathLst><a:path w="1000" h="1000">)" + path +
      R"(<a:close/></a:path></a:pathLst></a:custGeom><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill>)"
      R"(<a:ln w="6350"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:ln></p:spPr></p:sp>)";
  testing::TestHome home;
  const auto deck = write_slide_deck(home, "crossing.pptx", shape);
  const auto folder = deck.parent_path();
  for (const char* label : {"PDF", "PNG"}) {
    auto run = testing::run_driver(home, std::string("--no-office ") + label + " " + q(folder / "crossing.pptx"));
    ASSERT_EQ(run.code, 0) << label << run.out << run.err;
  }
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(folder / "crossing.pdf") + " >/dev/null 2>&1; echo $?").out, "0\n");
  // Blue or red inside the shape's box, white outside it.
  const std::string text = testing::run_command_line("pdftoppm -r 20 -png " + q(folder / "crossing.pdf") + " " +
                                                     q(folder / "page") + " && vips getpoint " +
                                                     q(folder / "page-1.png") + " 5 5").out;
  EXPECT_EQ(text, "255 255 255 \n");
  const std::string inside = testing::run_command_line("vips getpoint " + q(folder / "crossing.png") + " 500 500").out;
  EXPECT_NE(inside, "255 255 255 \n");
}

TEST(PresetGallery, EverySvgIsWellFormedAndRenders) {
  testing::TestHome home;
  const auto svg = home.tmp() / "gallery.svg";
  auto made = testing::run_command_line(std::string("QUORLA_BUILD_DIR='") + QUORLA_BINARY_DIR + "' '" + QUORLA_SOURCE_DIR +
                                        "/tools/quorla-preset-gallery' " + q(svg) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(testing::run_command_line("xmllint --noout " + q(svg) + " 2>&1").status, 0);
  auto rendered = testing::run_command_line("rsvg-convert " + q(svg) + " -o " + q(home.tmp() / "gallery.png") + " 2>&1");
  EXPECT_EQ(rendered.status, 0) << rendered.out;
  EXPECT_NE(testing::run_command_line("grep -c flowChartDelay " + q(svg)).out, "0\n");
}

}  // namespace
}  // namespace quorla

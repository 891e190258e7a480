// Fills: reading each kind, finding a shape's fill, writing paints and drawing picture fills.
#include "slides/fills.h"

#include <gtest/gtest.h>

#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// Checks how fill elements become SlideFill values and how those become SVG text. XML goes through
// fill_of into read_fill, and paint carries the result on to write_svg_paint; picture fills are
// built by hand for draw_picture_fill. Both writers share the context, whose id counter names new
// definitions and whose defs string collects them, apart from the attribute or drawing itself.
// Expected strings hold exact ids, so each of these checks starts with a fresh context.
SlideContext make_context() {
  SlideContext context;
  context.theme_colours = default_theme_colours();
  return context;
}

// An empty result means the element gave no usable fill, which differs from a fill of kind none.
// The placeholder is the colour that phClr takes.
std::optional<SlideFill> fill_of(SlideContext& context, const std::string& xml,
                                 std::optional<SlideColour> placeholder = std::nullopt) {
  Snippet element(xml);
  return read_fill(context, element.root(), placeholder, "ppt/slides/slide1.xml");
}

std::string paint(const std::string& xml, float w = 200, float h = 100) {
  auto context = make_context();
  auto fill = fill_of(context, xml);
  if (!fill) return "<absent>";
  return write_svg_paint(context, *fill, w, h, "fill") + context.defs;
}

TEST(Fills, ReadEachKind) {
  auto context = make_context();
  EXPECT_EQ(fill_of(context, "<a:noFill/>")->kind, SlideFill::Kind::none);
  EXPECT_EQ(fill_of(context, "<a:solidFill/>")->colour, kOpaqueBlack);
  EXPECT_FALSE(fill_of(context, "<a:gradFill/>"));
  EXPECT_FALSE(fill_of(context, "<a:gradFill><a:gsLst/></a:gradFill>"));
  EXPECT_FALSE(fill_of(context, "<a:blipFill><a:blip/></a:blipFill>"));
  EXPECT_FALSE(fill_of(context, "<a:grpFill/>"));
  // The stops are listed end first, so red in front shows that they are sorted by position.
  // fillToRect leaves out r and b, which count as 0: the centre is midway between l and 1 - r, (1
  // + 1) / 2 = 1, and between t and 1 - b, (0.5 + 1) / 2 = 0.75. With no a:lin the angle is 90.
  auto gradient = fill_of(context, R"(<a:gradFill><a:gsLst><a:gs pos="100000"><a:schemeClr val="phClr"/></a:gs>)"
                                   R"(<a:gs pos="0"><a:srgbClr val="FF0000"/></a:gs></a:gsLst><a:path path="circle">)"
                                   R"(<a:fillToRect l="100000" t="50000"/></a:path></a:gradFill>)",
                          SlideColour{0, 1, 0, 1});
  ASSERT_TRUE(gradient);
  const auto& g = gradient->gradient;
  EXPECT_EQ(g.stops.front().colour, colour_from_rgb(0xFF0000));
  EXPECT_EQ(g.stops.back().colour, (SlideColour{0, 1, 0, 1}));
  EXPECT_EQ(g.angle, 90);
  EXPECT_TRUE(g.is_path);
  EXPECT_EQ(g.centre_x, 1);
  EXPECT_EQ(g.centre_y, 0.75f);

  struct Case {
    const char* prst;
    const char* colour;
  };
  // A pattern becomes one flat colour mixed from its two. With black on white the grey shows the
  // share of foreground: #cccccc is 20%, #404040 is 75% and #b3b3b3 is 30%, which pctx, with no
  // number after pct, also gets.
  const Case patterns[] = {{R"( prst="dkDnDiag")", "#808080"}, {R"( prst="ltHorz")", "#cccccc"},
                           {R"( prst="pct75")", "#404040"},    {R"( prst="cross")", "#b3b3b3"},
                           {"", "#808080"},                    {R"( prst="pctx")", "#b3b3b3"}};
  for (const auto& c : patterns) {
    auto pattern = fill_of(context, std::string("<a:pattFill") + c.prst +
                                        R"(><a:fgClr><a:srgbClr val="000000"/></a:fgClr><a:bgClr><a:srgbClr val="FFFFFF"/></a:bgClr></a:pattFill>)");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(format_svg_colour(pattern->colour), c.colour) << c.prst;
  }
}

TEST(Fills, FindShapeFillPassesOverWhatDoesNotRead) {
  auto context = make_context();
  auto find = [&](const std::string& xml, std::optional<SlideFill> group = std::nullopt) {
    Snippet properties(xml);
    return find_shape_fill(context, properties.root(), std::nullopt, "", group);
  };
  auto solid = find(R"(<p:spPr><a:xfrm/><a:gradFill><a:gsLst/></a:gradFill><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></p:spPr>)");
  ASSERT_TRUE(solid);
  EXPECT_EQ(solid->colour, colour_from_rgb(0x00FF00));
  EXPECT_FALSE(find(R"(<p:spPr><a:gradFill><a:gsLst/></a:gradFill></p:spPr>)"));
  // Without a group fill, a:grpFill settles the search as no fill; going on to the a:solidFill
  // would give opaque black.
  EXPECT_EQ(find(R"(<p:spPr><a:grpFill/><a:solidFill/></p:spPr>)")->kind, SlideFill::Kind::none);
  EXPECT_EQ(find(R"(<p:spPr><a:grpFill/></p:spPr>)", SlideFill::none())->kind, SlideFill::Kind::none);
  EXPECT_EQ(find(R"(<p:spPr><a:grpFill/></p:spPr>)", SlideFill::solid(kOpaqueWhite))->colour, kOpaqueWhite);
}

TEST(Fills, PaintsAndGradientGeometry) {
  const std::string stops = R"(<a:gsLst><a:gs pos="0"><a:srgbClr val="000000"/></a:gs><a:gs pos="100000"><a:srgbClr val="FFFFFF"/></a:gs></a:gsLst>)";
  const std::string stop_elements = R"(<stop offset="0" stop-color="#000000"/><stop offset="1" stop-color="#ffffff"/>)";
  // Angles are in 60000ths of a degree, so 5400000 is 90 and the line runs straight down through
  // the centre of the 200 x 100 box.
  EXPECT_EQ(paint("<a:gradFill>" + stops + R"(<a:lin ang="5400000"/></a:gradFill>)"),
            R"~( fill="url(#g1)"<linearGradient id="g1" gradientUnits="userSpaceOnUse" x1="100" y1="0" x2="100" y2="100">)~" +
                stop_elements + "</linearGradient>");
  EXPECT_NE(paint("<a:gradFill>" + stops + R"(<a:lin ang="0"/></a:gradFill>)").find(R"(x1="0" y1="50" x2="200" y2="50")"),
            std::string::npos);
  EXPECT_NE(paint("<a:gradFill>" + stops + R"(<a:lin ang="2700000"/></a:gradFill>)", 100, 100)
                .find(R"(x1="0" y1="0" x2="100" y2="100")"),
            std::string::npos);
  // The circle reaches the corners: r is the root of 100 squared plus 50 squared, 111.8.
  EXPECT_NE(paint("<a:gradFill>" + stops + "<a:path/></a:gradFill>").find(R"(cx="100" cy="50" r="111.8")"),
            std::string::npos);
  // An alpha of 0.9995 is written as opaque, without fill-opacity.
  EXPECT_EQ(paint(R"(<a:solidFill><a:srgbClr val="FF0000"><a:alpha val="99950"/></a:srgbClr></a:solidFill>)"),
            R"( fill="#ff0000")");
  EXPECT_EQ(paint(R"(<a:solidFill><a:srgbClr val="FF0000"><a:alpha val="50000"/></a:srgbClr></a:solidFill>)"),
            R"( fill="#ff0000" fill-opacity="0.5")");
  EXPECT_EQ(paint("<a:noFill/>"), R"( fill="none")");
}

TEST(Fills, PictureFillsCropTileAndDuotone) {
  SlidePicture raster{"data:image/png;base64,AAAA", std::nullopt, 40, 20};
  SlidePicture webp{"data:image/webp;base64,AAAA", std::nullopt, 0, 0};
  SlidePicture metafile{"", MetafileSvg{"<path/>", 0, 0, 1000.125f, 500}, 1000, 500};
  auto draw = [](const SlidePicture& picture, PictureFill fill, std::optional<PictureCrop> crop,
                 std::optional<std::string> clip, std::uint64_t first_id = 0) {
    SlideContext context;
    context.next_id = first_id;
    std::string out;
    draw_picture_fill(context, picture, fill.alpha, crop, fill, 100, 50, clip, out);
    return context.defs + "|" + out;
  };
  PictureFill plain;
  // A quarter is cut from the left and from the right, so the remaining half must fill 100: the
  // image is 100 / 0.5 = 200 wide and starts at -0.25 * 200 = -50. The clip is the plain box
  // because no outline is given.
  EXPECT_EQ(draw(raster, plain, PictureCrop{0.25f, 0, 0.25f, 0}, std::nullopt),
            R"(<clipPath id="c1"><rect width="100" height="50"/></clipPath>|)"
            R"~(<g clip-path="url(#c1)"><image x="-50" y="0" width="200" height="50" preserveAspectRatio="none" )~"
            R"(xlink:href="data:image/png;base64,AAAA"/></g>)");
  PictureFill faded;
  faded.alpha = 0.5f;
  EXPECT_EQ(draw(raster, faded, std::nullopt, std::nullopt),
            R"(|<g opacity="0.5"><image x="0" y="0" width="100" height="50" preserveAspectRatio="none" )"
            R"(xlink:href="data:image/png;base64,AAAA"/></g>)");
  PictureFill tiled;
  tiled.tile = true;
  tiled.tile_scale_x = 2;
  // A tile is the pixel size at 0.75 point per pixel, times the scale: 40 * 0.75 * 2 = 60 wide and
  // 20 * 0.75 = 15 high.
  EXPECT_EQ(draw(raster, tiled, std::nullopt, std::nullopt),
            R"(<pattern id="p1" patternUnits="userSpaceOnUse" width="60" height="15"><image width="60" height="15" )"
            R"(preserveAspectRatio="none" xlink:href="data:image/png;base64,AAAA"/></pattern>|)"
            R"~(<rect width="100" height="50" fill="url(#p1)"/>)~");
  EXPECT_NE(draw(webp, tiled, std::nullopt, std::nullopt).find("<image x=\"0\""), std::string::npos);  // no size: stretched
  PictureFill duotone;
  duotone.duotone = std::make_pair(kOpaqueBlack, colour_from_rgb(0xFF8000));
  // Ids count on from 3 across both prefixes, so the filter is d4 and the clip c5.
  auto toned = draw(raster, duotone, std::nullopt, std::string("M0 0Z"), 3);
  EXPECT_NE(toned.find(R"(<filter id="d4")"), std::string::npos);
  // Each channel's table runs from the first colour to the second: green goes from 0 to 0x80 /
  // 255, written as 0.5.
  EXPECT_NE(toned.find(R"(<feFuncR type="table" tableValues="0 1"/><feFuncG type="table" tableValues="0 0.5"/>)"),
            std::string::npos);
  EXPECT_NE(toned.find(R"(<clipPath id="c5"><path d="M0 0Z"/></clipPath>)"), std::string::npos);
  EXPECT_NE(toned.find(R"~(|<g filter="url(#d4)"><g clip-path="url(#c5)">)~"), std::string::npos);
  // A metafile is drawn as nested SVG, and its viewBox takes the 1000.125 of the MetafileSvg, not
  // the picture's own 1000.
  EXPECT_EQ(draw(metafile, plain, std::nullopt, std::nullopt),
            R"(|<g><svg x="0" y="0" width="100" height="50" viewBox="0 0 1000.125 500" preserveAspectRatio="none" )"
            R"(overflow="hidden"><path/></svg></g>)");
}

}  // namespace
}  // namespace quorla

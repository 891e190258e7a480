// Shapes, groups, placeholders, pictures and tables as they come out of a slide's document.
#include <gtest/gtest.h>

#include "deck_fixture.h"

namespace quorla {
namespace {

using testing::DeckSpec;
using testing::part_xml;

// Puts slides together from short XML strings, draws them and compares the SVG inside the frame.
// tree, sp and xfrm build the markup, and body_of places it in a deck with layout, master and
// theme and returns the drawn slide body. Sizes are in EMU, 12700 to one SVG unit, so 1270000 is
// 100. Some tests compare the whole body and others look for a fragment; a body that is just an
// empty defs element means that nothing was drawn.
std::string tree(const std::string& shapes) { return "<p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld>"; }

// The non-visual properties are written before inner although they come second as a parameter.
// Pass them to make a placeholder; the default has none.
std::string sp(const std::string& inner, const std::string& nv = "<p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>") {
  return "<p:sp>" + nv + inner + "</p:sp>";
}

// The attributes are added straight after the element name, so they must start with a space, as
// the flips further down do.
std::string xfrm(int x, int y, int cx, int cy, const std::string& attributes = "") {
  return "<a:xfrm" + attributes + "><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><a:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></a:xfrm>";
}

// The colour map is added after master_tree, so a master may bring its text styles along in that
// string. The theme has one fill style, which takes the colour of the reference, and one
// background fill, 123456; the style tests depend on both lists having a single entry.
std::string body_of(const std::string& slide_tree, const std::string& layout_tree = tree(""),
                    const std::string& master_tree = tree(""), const std::string& slide_attributes = "") {
  DeckSpec spec;
  spec.slides = {part_xml("sld", slide_tree, slide_attributes)};
  spec.layout = part_xml("sldLayout", layout_tree);
  spec.master = part_xml("sldMaster", master_tree + R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2"/>)");
  spec.theme = testing::theme_xml("4472C4", R"(<a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst>)"
                                              R"(<a:bgFillStyleLst><a:solidFill><a:srgbClr val="123456"/></a:solidFill></a:bgFillStyleLst>)");
  return testing::slide_body(spec);
}

const std::string kRed = R"(<a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)";

TEST(Shapes, FillOutlineShadowAndTransform) {
  // Lengths divide by 12700: the blur of 50800 is 4 and gives a deviation of half that, 2, and the
  // distance of 38100 is 3. The direction is in 60000ths of a degree, so 5400000 is 90 degrees,
  // straight down: translate(0 3). The alpha of 40000 becomes opacity 0.4. The line of 635 is 0.05
  // wide in the shadow but is drawn 0.1 wide on the shape.
  auto body = body_of(tree(sp("<p:spPr>" + xfrm(127000, 254000, 1270000, 635000) + kRed +
                              R"(<a:ln w="635"><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></a:ln>)"
                              R"(<a:effectLst><a:outerShdw blurRad="50800" dist="38100" dir="5400000">)"
                              R"(<a:srgbClr val="000000"><a:alpha val="40000"/></a:srgbClr></a:outerShdw></a:effectLst></p:spPr>)")));
  // The shadow comes before the shape, as later SVG elements cover earlier ones. Its offset is on
  // the outer group, outside the shape's own transform.
  EXPECT_EQ(body,
            R"(<defs><filter id="s1" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="2"/></filter>)"
            R"~(</defs><g transform="translate(0 3)" opacity="0.4" filter="url(#s1)"><g transform="translate(10 20)">)~"
            R"(<path d="M0 0L100 0L100 50L0 50Z" fill="#000000" stroke="#000000" stroke-width="0.05"/></g></g>)"
            R"~(<g transform="translate(10 20)"><path d="M0 0L100 0L100 50L0 50Z" fill="#ff0000" stroke="#0000ff")~"
            R"( stroke-width="0.1"/></g>)");
}

TEST(Shapes, StyleFillsAndNoFillAtAll) {
  auto styled = [](const std::string& style) {
    return body_of(tree(sp("<p:spPr>" + xfrm(0, 0, 12700, 12700) + "</p:spPr><p:style>" + style + "</p:style>")));
  };
  // The theme's fill 1 is phClr, so the colour given in the reference comes through.
  EXPECT_NE(styled(R"(<a:fillRef idx="1"><a:srgbClr val="00FF00"/></a:fillRef>)").find(R"(fill="#00ff00")"), std::string::npos);
  EXPECT_NE(styled(R"(<a:fillRef idx="1001"/>)").find(R"(fill="#123456")"), std::string::npos);
  // The list has one entry, so 7 is past its end and the reference's own colour is used. An idx of
  // 0 means no fill here, even with a colour given, unlike the bgRef of a background.
  EXPECT_NE(styled(R"(<a:fillRef idx="7"><a:srgbClr val="ABCDEF"/></a:fillRef>)").find(R"(fill="#abcdef")"), std::string::npos);
  EXPECT_EQ(styled(R"(<a:fillRef idx="0"><a:srgbClr val="00FF00"/></a:fillRef>)"), "<defs></defs>");

  // Neither fill nor outline: no group and no shadow, but the text is drawn.
  auto text = body_of(tree(sp("<p:spPr>" + xfrm(0, 0, 1270000, 1270000) + "</p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:t>Hi</a:t></a:r></a:p></p:txBody>")));
  EXPECT_EQ(text.find("<g"), std::string::npos);
  EXPECT_NE(text.find(">Hi</text>"), std::string::npos);

  auto overlay = body_of(tree(sp("<p:spPr>" + xfrm(0, 0, 12700, 12700) + kRed +
                                 R"(<a:effectLst><a:fillOverlay blend="mult"><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill>)"
                                 R"(</a:fillOverlay></a:effectLst></p:spPr>)")));
  // The overlay is a second path with the same outline, blended over the red one by
  // multiplication.
  EXPECT_NE(overlay.find(R"(<path d="M0 0L1 0L1 1L0 1Z" fill="#00ff00" style="mix-blend-mode:multiply"/>)"), std::string::npos);
}

TEST(Shapes, PlaceholdersInheritPositionFillAndText) {
  const std::string ph = R"(<p:nvSpPr><p:cNvPr id="2" name="b"/><p:cNvSpPr/><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr>)";
  // The layout and the master both give this placeholder a position. The layout's must win: offset
  // 10 and size 200 by 100, not the master's 1 by 1.
  const std::string layout = tree(sp("<p:spPr>" + xfrm(127000, 127000, 2540000, 1270000) + kRed + "</p:spPr>", ph));
  const std::string master =
      tree(sp("<p:spPr>" + xfrm(0, 0, 12700, 12700) + "</p:spPr>", ph) +
           sp("<p:spPr>" + xfrm(0, 0, 127000, 127000) + R"(<a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></p:spPr>)")) +
      R"(<p:txStyles><p:bodyStyle><a:lvl1pPr><a:defRPr sz="3100"/></a:lvl1pPr></p:bodyStyle></p:txStyles>)";
  // The slide's shape has no position or fill of its own, so both must come through the matching
  // type and idx. The text size comes from the master's body style instead: 3100 hundredths of a
  // point is 31.
  const std::string slide = tree(sp("<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>Body</a:t></a:r></a:p></p:txBody>", ph));
  auto body = body_of(slide, layout, master);
  EXPECT_NE(body.find(R"~(<g transform="translate(10 10)"><path d="M0 0L200 0L200 100L0 100Z" fill="#ff0000"/></g>)~"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"(font-size="31")"), std::string::npos);
  EXPECT_NE(body.find(R"(fill="#00ff00")"), std::string::npos);  // the master's own shape
  // With showMasterSp set to 0 the master's green shape disappears; without the attribute it is
  // drawn.
  EXPECT_EQ(body_of(slide, layout, master, R"( showMasterSp="0")").find(R"(fill="#00ff00")"), std::string::npos);
}

TEST(Shapes, GroupsHiddenShapesAndAlternateContent) {
  const std::string child = sp("<p:spPr>" + xfrm(0, 0, 12700, 12700) + kRed + "</p:spPr>");
  // Wraps one red child of 1 by 1 at the origin. The properties are passed whole because their
  // absence matters: empty ones still draw the child, while none at all drops the group with its
  // content.
  auto group = [&](const std::string& properties, const std::string& nv = "<p:nvGrpSpPr><p:cNvPr id=\"3\" name=\"g\"/></p:nvGrpSpPr>") {
    return body_of(tree("<p:grpSp>" + nv + properties + child + "</p:grpSp>"));
  };
  // A rotation of 30000 is half a degree, turned about the centre of the 20 by 10 group, at 10 5.
  EXPECT_NE(group(R"(<p:grpSpPr><a:xfrm rot="30000"><a:off x="0" y="0"/><a:ext cx="254000" cy="127000"/></a:xfrm></p:grpSpPr>)")
                .find(R"~(<g transform="rotate(0.5 10 5)">)~"),
            std::string::npos);
  EXPECT_NE(group("<p:grpSpPr/>").find(R"~(<g transform="translate(0 0)"><path)~"), std::string::npos);
  EXPECT_EQ(group(""), "<defs></defs>");
  EXPECT_EQ(group("<p:grpSpPr/>", R"(<p:nvGrpSpPr><p:cNvPr id="3" name="g" hidden="1"/></p:nvGrpSpPr>)"), "<defs></defs>");
  // The value yes is not taken as true, so the group stays visible, unlike with 1 above.
  EXPECT_NE(group("<p:grpSpPr/>", R"(<p:nvGrpSpPr><p:cNvPr id="3" name="g" hidden="yes"/></p:nvGrpSpPr>)").find("<path"),
            std::string::npos);
  // Children mapped through chOff/chExt: a child at (100, 100) of a 200-wide child space in a 100-wide group.
  EXPECT_NE(group(R"(<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1270000" cy="1270000"/><a:chOff x="0" y="0"/>)"
                  R"(<a:chExt cx="2540000" cy="2540000"/></a:xfrm></p:grpSpPr>)")
                .find(R"(<path d="M0 0L0.5 0L0.5 0.5L0 0.5Z")"),
            std::string::npos);

  // The Fallback holds a space and no element, so the shape from the Choice is drawn although it
  // requires x.
  auto alternate = body_of(tree(R"(<mc:AlternateContent xmlns:mc="m"><mc:Choice Requires="x">)" + child +
                                R"(</mc:Choice><mc:Fallback> </mc:Fallback></mc:AlternateContent>)"));
  EXPECT_NE(alternate.find("#ff0000"), std::string::npos);
}

TEST(Shapes, TextTurnsWithTheShapeButNotWithHorizontalFlips) {
  const std::string text = R"(<p:txBody><a:bodyPr/><a:p><a:r><a:t>T</a:t></a:r></a:p></p:txBody>)";
  auto flipped = body_of(tree(sp("<p:spPr>" + xfrm(0, 0, 1270000, 635000, R"( flipV="1")") + "</p:spPr>" + text)));
  // A vertical flip turns the text by 180 degrees about the centre of the 100 by 50 shape, at 50
  // 25, so it is upside down but not mirrored.
  EXPECT_NE(flipped.find(R"~(<g transform="rotate(180 50 25)"><text)~"), std::string::npos) << flipped;
  auto mirrored = body_of(tree(sp("<p:spPr>" + xfrm(0, 0, 1270000, 635000, R"( flipH="1")") + "</p:spPr>" + text)));
  EXPECT_EQ(mirrored.find("rotate"), std::string::npos);
  auto number = body_of(tree(sp("<p:spPr>" + xfrm(0, 0, 1270000, 635000) + R"(</p:spPr><p:txBody><a:bodyPr/><a:p>)"
                                R"(<a:fld type="slidenum"><a:t>99</a:t></a:fld></a:p></p:txBody>)")));
  // The field's stored text, 99, is replaced by the number of the slide.
  EXPECT_NE(number.find(R"(xml:space="preserve">1</text>)"), std::string::npos);
}

TEST(Tables, OneCellWithItsOwnFill) {
  const std::string table =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="t"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
      R"(<p:xfrm><a:off x="127000" y="254000"/><a:ext cx="9000000" cy="9000000"/></p:xfrm><a:graphic>)"
      R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblGrid><a:gridCol w="1270000"/>)"
      R"(</a:tblGrid><a:tr h="254000"><a:tc><a:tcPr>)" + kRed + R"(</a:tcPr></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)";
  // The size comes from the grid and the row, 100 by 20, not from the frame's extent of 9000000;
  // the frame supplies the position.
  EXPECT_EQ(body_of(tree(table)),
            R"~(<defs></defs><g transform="translate(10 20)"><rect x="0" y="0" width="100" height="20" fill="#ff0000"/></g>)~");
}

TEST(Pictures, ClipFilterOutlineAndUndecodablePictures) {
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, '\0') + std::string("\0\0\0\x04\0\0\0\x02", 8) + "rest";
  // The geometry goes into the shape properties, while extra goes inside the blip, where picture
  // effects belong. Each picture has a green outline of width 1.
  auto pic = [](const std::string& id, const std::string& geometry, const std::string& extra = "") {
    return R"(<p:pic><p:nvPicPr><p:cNvPr id="5" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=")" +
           id + R"(">)" + extra + R"(</a:blip><a:stretch/></p:blipFill><p:spPr>)" + xfrm(0, 0, 1270000, 635000) + geometry +
           R"(<a:ln w="12700"><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:ln></p:spPr></p:pic>)";
  };
  auto body = [&](const std::string& shapes) {
    DeckSpec spec;
    spec.slides = {part_xml("sld", tree(shapes))};
    // The second file has the first bytes of a TIFF followed by zeros, so it is recognised but
    // cannot be decoded.
    spec.extra = {{"ppt/media/a.png", png}, {"ppt/media/b.tif", "II*" + std::string(40, '\0')}};
    spec.slide_rels = {{"rIdA", "image", "../media/a.png"}, {"rIdB", "image", "../media/b.tif"}};
    return testing::slide_body(spec);
  };
  auto ellipse = body(pic("rIdA", R"(<a:prstGeom prst="ellipse"/>)", "<a:grayscl/>"));
  // Two half arcs with radii 50 and 25 that start at the middle of the left edge. The clip path
  // and the outline must both use this path, or the outline would not follow the edge of the
  // picture.
  const std::string oval = "M0 25A50 25 0 0 1 100 25A50 25 0 0 1 0 25Z";
  EXPECT_NE(ellipse.find(R"(<clipPath id="c1"><path d=")" + oval + R"("/></clipPath>)"), std::string::npos) << ellipse;
  // The clip is number 1 and the filter number 2: the two kinds of id share one counter.
  EXPECT_NE(ellipse.find(R"(<filter id="f2"><feColorMatrix type="saturate" values="0"/></filter>)"), std::string::npos);
  EXPECT_NE(ellipse.find(R"(<path d=")" + oval + R"(" fill="none" stroke="#00ff00" stroke-width="1"/>)"), std::string::npos);
  // A rectangle has the same edges as the picture, so no clip path is written.
  EXPECT_EQ(body(pic("rIdA", R"(<a:prstGeom prst="rect"/>)")).find("clipPath"), std::string::npos);
  EXPECT_EQ(body(pic("rIdB", R"(<a:prstGeom prst="ellipse"/>)")), "<defs></defs>");  // nothing, not even the outline
}

}  // namespace
}  // namespace quorla

// The XML look-ups every slide routine shares, and gradient stops.
#include "slides/xml.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "slides/gradient.h"
#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

TEST(ParseXml, RefusesDocumentTypesAndBrokenText) {
  EXPECT_FALSE(parse_xml_text(R"(<!DOCTYPE r [<!ENTITY e "x">]><r>&e;</r>)").ok());
  // A document type is refused inside the root element as well as ahead of it.
  EXPECT_FALSE(parse_xml_text("<r><!DOCTYPE r></r>").ok());
  EXPECT_FALSE(parse_xml_text("<r><a></r>").ok());
  EXPECT_FALSE(parse_xml_text("").ok());
  // The declaration names UTF-16 although the string holds single-byte text, and the parse must
  // still succeed. The prefixes p and a are never declared, so the look-up of "t" below rests on
  // the local name alone.
  auto parsed = parse_xml_text("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<p:r><a:t> </a:t></p:r>");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // A run of one space is text.
  std::string text;
  append_descendant_text(find_child_element(xml_root_element(**parsed), "t"), text);
  EXPECT_EQ(text, " ");
}

TEST(XmlLookups, MatchLocalNamesOfDirectChildren) {
  // Two direct children have the local name xfrm, one prefixed and one not, and both count. The
  // third sits under a:other, so a search that descended would collect 3 instead of 2.
  Snippet sp(R"(<p:spPr xmlns:p="p" xmlns:a="a"><!-- c --><a:ext/><a:xfrm n="1"/><xfrm n="2"/>)"
             R"(<a:other><a:xfrm n="deep"/></a:other></p:spPr>)");
  auto xfrm = find_child_element(sp.root(), "xfrm");
  EXPECT_STREQ(xfrm.attribute("n").value(), "1");
  EXPECT_EQ(collect_child_elements(sp.root(), "xfrm").size(), 2u);
  EXPECT_FALSE(find_child_element(sp.root(), "XFRM"));
  EXPECT_FALSE(find_child_element(find_child_element(sp.root(), "ext"), "x"));

  // Both id attributes share a local name, so only the prefix tells "rId7" from "256". An empty
  // r:embed counts as present and gives "", while the unprefixed plain gives nullopt.
  Snippet sld(R"(<p:sldId xmlns:r="r" id="256" r:id="rId7" r:embed="" plain="x"/>)");
  EXPECT_EQ(find_namespaced_attribute(sld.root(), "id"), "rId7");
  EXPECT_EQ(find_attribute(sld.root(), "id"), "256");
  EXPECT_EQ(find_namespaced_attribute(sld.root(), "embed"), "");
  EXPECT_EQ(find_namespaced_attribute(sld.root(), "plain"), std::nullopt);
  EXPECT_EQ(find_namespaced_attribute(sld.root(), "r"), std::nullopt);  // a declaration is no attribute

  // The whole value has to be a number: "12pt" is refused, not read as 12. A leading space is
  // refused too, except by the trimmed reader.
  Snippet numbers(R"(<a w="914400" s=" 914400" u="12pt" d="1" d="2" h="nope"/>)");
  EXPECT_EQ(read_number_attribute(numbers.root(), "w"), 914400);
  EXPECT_EQ(read_number_attribute(numbers.root(), "s"), std::nullopt);
  EXPECT_EQ(read_trimmed_number_attribute(numbers.root(), "s"), 914400);
  EXPECT_EQ(read_number_attribute(numbers.root(), "u"), std::nullopt);
  EXPECT_EQ(read_number_attribute(numbers.root(), "h"), std::nullopt);
  EXPECT_EQ(read_number_attribute(numbers.root(), "missing"), std::nullopt);

  Snippet body("<p>a<b>b<c/>c</b><![CDATA[d]]>e</p>");
  // The text starts non-empty to show that the call appends. The result follows document order
  // through nested elements and CDATA.
  std::string text = ">";
  append_descendant_text(body.root(), text);
  EXPECT_EQ(text, ">abcde");
}

TEST(XmlLookups, PlaceholderSearchGoesOnPastAContainerWithout) {
  struct Case {
    const char* xml;
    const char* expected_type;  // nullptr: no placeholder
  };
  // The second case has an nvPr without ph in its first container, so the search must go on to the
  // next one. In the third, nvSpPr wins although nvPicPr comes first in the document. The last two
  // fail because ph needs both a known container and an nvPr around it.
  const Case cases[] = {
      {R"(<p:pic><p:nvPicPr><p:nvPr><p:ph type="pic"/></p:nvPr></p:nvPicPr></p:pic>)", "pic"},
      {R"(<sp><nvSpPr><nvPr/></nvSpPr><nvPicPr><nvPr><ph type="second"/></nvPr></nvPicPr></sp>)", "second"},
      {R"(<sp><nvPicPr><nvPr><ph type="pic"/></nvPr></nvPicPr><nvSpPr><nvPr><ph type="sp"/></nvPr></nvSpPr></sp>)",
       "sp"},
      {R"(<sp><nvSpPr><ph type="not-under-nvPr"/></nvSpPr></sp>)", nullptr},
      {R"(<sp><other><nvPr><ph/></nvPr></other></sp>)", nullptr},
  };
  for (const auto& c : cases) {
    Snippet shape(c.xml);
    auto ph = find_placeholder_element(shape.root());
    if (!c.expected_type) {
      EXPECT_FALSE(ph) << c.xml;
    } else {
      EXPECT_STREQ(ph.attribute("type").value(), c.expected_type) << c.xml;
    }
  }
}

TEST(XmlLookups, ShapeElementsAndShownSlides) {
  Snippet tree(R"(<spTree>text<p:sp/><p:pic/><cxnSp/><graphicFrame/><grpSp/><AlternateContent/><SP/></spTree>)");
  std::string shapes;
  for (auto node : tree.root().children()) shapes += is_shape_element(node) ? '1' : '0';
  // One digit per child node, in order: the text node, grpSp, AlternateContent and the upper-case
  // SP give 0, while sp, pic, cxnSp and graphicFrame give 1.
  EXPECT_EQ(shapes, "01111000");

  ParsedPartTable parts;
  auto add = [&](const char* path, const char* xml) { parts[path] = parse_xml_text(xml).value(); };
  // Only the exact value "0" hides a slide; "false", "00" and an empty value leave it shown. A
  // path absent from the table counts as not shown.
  add("s/hidden.xml", R"(<p:sld show="0"/>)");
  add("s/false.xml", R"(<p:sld show="false"/>)");
  add("s/zeros.xml", R"(<p:sld show="00"/>)");
  add("s/empty.xml", R"(<p:sld show=""/>)");
  add("s/plain.xml", R"(<p:sld/>)");
  EXPECT_FALSE(is_slide_shown(parts, "s/hidden.xml"));
  EXPECT_TRUE(is_slide_shown(parts, "s/false.xml"));
  EXPECT_TRUE(is_slide_shown(parts, "s/zeros.xml"));
  EXPECT_TRUE(is_slide_shown(parts, "s/empty.xml"));
  EXPECT_TRUE(is_slide_shown(parts, "s/plain.xml"));
  EXPECT_FALSE(is_slide_shown(parts, "s/missing.xml"));
  EXPECT_FALSE(is_slide_shown(ParsedPartTable{}, "s/plain.xml"));
}

TEST(GradientStops, ReadPositionAndColour) {
  const ThemeColours theme = default_theme_colours();
  struct Case {
    const char* xml;
    std::optional<GradientStop> expected;
  };
  // Positions are divided by 100000 and not clamped, so 150000 gives 1.5; an unreadable or absent
  // one gives 0. The three-digit "FFF" yields no colour, so the next child is used, and phClr
  // takes the blue passed in by the call below. Without a colour there is no stop.
  const Case cases[] = {
      {R"(<a:gs pos="50000"><a:srgbClr val="FF0000"/></a:gs>)", GradientStop{0.5f, {1, 0, 0, 1}}},
      {R"(<a:gs pos="150000"><a:srgbClr val="FF0000"/></a:gs>)", GradientStop{1.5f, {1, 0, 0, 1}}},
      {R"(<a:gs pos="half"><a:srgbClr val="FF0000"/></a:gs>)", GradientStop{0, {1, 0, 0, 1}}},
      {R"(<a:gs><a:srgbClr val="FFF"/><a:schemeClr val="phClr"/></a:gs>)", GradientStop{0, {0, 0, 1, 1}}},
      {R"(<a:gs pos="0"/>)", std::nullopt},
  };
  for (const auto& c : cases) {
    Snippet gs(c.xml);
    EXPECT_EQ(read_gradient_stop(theme, SlideColour{0, 0, 1, 1}, gs.root()), c.expected) << c.xml;
  }
}

TEST(GradientStops, OrderIsStableAndTotal) {
  Snippet list(R"(<gsLst><gs pos="100000"><srgbClr val="000001"/></gs><gs pos="0"><srgbClr val="000002"/></gs>)"
               R"(<gs pos="50000"><srgbClr val="000003"/></gs><gs pos="0"><srgbClr val="000004"/></gs>)"
               R"(<gs pos="1"/></gsLst>)");
  auto stops = collect_gradient_stops(list.root(), ThemeColours{}, std::nullopt);
  // The fifth gs has no colour and is dropped.
  ASSERT_EQ(stops.size(), 4u);
  order_gradient_stops(stops);
  std::vector<float> blues;
  // The blue channel serves as each stop's identity; scaling by 255 and rounding recovers the last
  // hex digit.
  for (const auto& s : stops) blues.push_back(std::round(s.colour.blue * 255));
  // Stops 2 and 4 are both at position 0 and keep their list order, followed by 3 at 0.5 and 1 at
  // 1.0.
  EXPECT_EQ(blues, (std::vector<float>{2, 4, 3, 1}));

  // Stops whose position is not a number go last, in their order, whatever the sort has to compare.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<GradientStop> mixed;
  // Every third position is NaN and the others fall from 39 to 1, so the numbers arrive in
  // reverse. Alpha holds the original index. NaN compares false with everything, so a plain
  // less-than would not be a valid sort order here.
  for (int i = 0; i < 40; ++i) mixed.push_back({i % 3 == 0 ? nan : static_cast<float>(40 - i), {0, 0, 0, float(i)}});
  order_gradient_stops(mixed);
  for (std::size_t i = 0; i + 1 < mixed.size(); ++i) {
    const auto &a = mixed[i], &b = mixed[i + 1];
    // After the first NaN, each later stop must be NaN too, with rising alpha proving that their
    // order was kept. A number followed by NaN is the boundary and needs no check.
    if (std::isnan(a.position)) {
      EXPECT_TRUE(std::isnan(b.position)) << i;
      EXPECT_LT(a.colour.alpha, b.colour.alpha) << i;
    } else if (!std::isnan(b.position)) {
      EXPECT_LE(a.position, b.position) << i;
    }
  }
}

}  // namespace
}  // namespace quorla

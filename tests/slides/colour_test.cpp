// Colour elements with their transforms, scheme colours through the colour map, theme styles.
#include "slides/colour.h"

#include <gtest/gtest.h>

#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// The tests feed small DrawingML snippets to the colour readers and compare the results as
// lower-case "#rrggbb" strings plus an alpha. The first two tests read one colour element, through
// the helper below or directly, with the default theme. The later ones edit a theme's colour map
// to see how scheme names are looked up, and read colours and style entries out of a theme
// element. Each test builds its own theme, so an edit to the map stays within that test.
struct Resolved {
  std::string hex;  // "" for none
  float alpha = 1;
};

// Flattens the optional result so a table row can state it: no colour becomes an empty hex with
// alpha 1. The optional placeholder is what phClr stands for.
Resolved resolve(const std::string& xml, const ThemeColours& theme,
                 const std::optional<SlideColour>& placeholder = std::nullopt) {
  Snippet element(xml);
  auto colour = read_colour_element(element.root(), theme, placeholder);
  if (!colour) return {};
  return {format_svg_colour(*colour), colour->alpha};
}

TEST(ColourElement, BaseColoursAndTransforms) {
  ThemeColours theme = default_theme_colours();
  struct Case {
    const char* xml;
    const char* hex;
    float alpha;
  };
  // Percentages count 100000 as the whole and hues are 60000ths of a degree, so hue 7200000 is 120
  // degrees, pure green. Transforms run in document order: red has lightness 0.5, so lumMod 50%
  // then lumOff 50% gives 0.25, then 0.75, which is #ff8080. Alpha follows the same pattern: 0.6
  // times 0.5 is 0.3.
  const Case cases[] = {
      {R"(<a:srgbClr val="ff8000"/>)", "#ff8000", 1},
      {R"(<a:srgbClr val="FF800"/>)", "", 1},
      {R"(<a:srgbClr val="+F8000"/>)", "", 1},
      {R"(<a:srgbClr/>)", "", 1},
      {R"(<a:prstClr val="skyBlue"/>)", "#87ceeb", 1},
      {R"(<a:prstClr val="orchid"/>)", "#000000", 1},  // a standard preset we do not know
      {R"(<a:prstClr/>)", "", 1},
      {R"(<a:sysClr val="windowText" lastClr="1F2E3D"/>)", "#1f2e3d", 1},
      {R"(<a:sysClr val="window" lastClr="zzzzzz"/>)", "#ffffff", 1},
      {R"(<a:sysClr val="windowText" lastClr="zzzzzz"/>)", "#000000", 1},
      {R"(<a:sysClr lastClr="12345"/>)", "", 1},
      {R"(<a:scrgbClr r="100000" g="21586" b="x"/>)", "#ff8000", 1},
      {R"(<a:hslClr hue="7200000" sat="100000" lum="50000"/>)", "#00ff00", 1},
      {R"(<a:schemeClr val="accent1"/>)", "#4472c4", 1},
      {R"(<a:schemeClr val="nothing"/>)", "#000000", 1},
      {R"(<a:schemeClr val="phClr"/>)", "#000000", 1},
      {R"(<a:schemeClr/>)", "", 1},
      {R"(<a:scheme val="accent1"/>)", "", 1},
      // 808080 tinted halfway, in linear light and on the encoded values.
      {R"(<a:srgbClr val="808080"><a:tint val="50000"/></a:srgbClr>)", "#cdcdcd", 1},
      {R"(<a:srgbClr val="808080"><a:tint val="50000"/><a:gamma/></a:srgbClr>)", "#c0c0c0", 1},
      {R"(<a:srgbClr val="808080"><a:shade val="50000"/></a:srgbClr>)", "#5c5c5c", 1},
      {R"(<a:srgbClr val="FF0000"><a:alpha/></a:srgbClr>)", "#ff0000", 0},
      {R"(<a:srgbClr val="FF0000"><a:alpha val="60000"/><a:alphaMod val="50000"/></a:srgbClr>)", "#ff0000", 0.3f},
      {R"(<a:srgbClr val="FF0000"><a:alphaOff val="-25000"/></a:srgbClr>)", "#ff0000", 0.75f},
      {R"(<a:srgbClr val="FF0000"><a:inv/></a:srgbClr>)", "#00ffff", 1},
      {R"(<a:srgbClr val="FF0000"><a:gray/></a:srgbClr>)", "#4c4c4c", 1},
      {R"(<a:srgbClr val="FF0000"><a:comp/></a:srgbClr>)", "#00ffff", 1},
      {R"(<a:srgbClr val="FF0000"><a:hueOff val="7200000"/></a:srgbClr>)", "#00ff00", 1},
      {R"(<a:srgbClr val="FF0000"><a:satMod val="0"/></a:srgbClr>)", "#808080", 1},
      {R"(<a:srgbClr val="000000"><a:green val="100000"/><a:blueOff val="21586"/></a:srgbClr>)", "#00ff80", 1},
      {R"(<a:srgbClr val="FF0000"><a:lumMod val="50000"/><a:lumOff val="50000"/></a:srgbClr>)", "#ff8080", 1},
      {R"(<a:srgbClr val="FF0000"><a:lumOff val="50000"/><a:lumMod val="50000"/></a:srgbClr>)", "#808080", 1},  // white first: hue lost
      {R"(<a:srgbClr val="FF0000"><a:unknown val="5"/><a:redMod val="200000"/></a:srgbClr>)", "#ff0000", 1},
  };
  for (const auto& c : cases) {
    auto got = resolve(c.xml, theme);
    EXPECT_EQ(got.hex, c.hex) << c.xml;
    // An empty expected hex means the element must not read as a colour, so there is no alpha to
    // compare.
    if (*c.hex) {
      EXPECT_NEAR(got.alpha, c.alpha, 1e-6) << c.xml;
    }
  }
  // With a placeholder given, phClr takes its colour and the transforms apply on top: white shaded
  // to half in linear light encodes as bc. Without one, the table above expects black.
  EXPECT_EQ(resolve(R"(<a:schemeClr val="phClr"><a:shade val="50000"/></a:schemeClr>)", theme,
                    SlideColour{1, 1, 1, 0.5f}).hex,
            "#bcbcbc");
}

TEST(ColourElement, LumModKeepsHueAndSaturation) {
  ThemeColours theme = default_theme_colours();
  Snippet plain(R"(<a:schemeClr val="accent1"/>)");
  Snippet darker(R"(<a:schemeClr val="accent1"><a:lumMod val="75000"/></a:schemeClr>)");
  auto a = *read_colour_element(plain.root(), theme, std::nullopt);
  auto b = *read_colour_element(darker.root(), theme, std::nullopt);
  // HSL lightness, the mean of the largest and smallest channel. For accent1, 4472c4, that is (196
  // + 68) / 2 = 132 of 255, about 0.518, and lumMod 75% should bring it to about 0.388.
  auto lightness = [](const SlideColour& c) {
    return (std::max({c.red, c.green, c.blue}) + std::min({c.red, c.green, c.blue})) / 2;
  };
  // Compared on the float channels, since rounding to 8 bits would swamp this tolerance.
  EXPECT_NEAR(lightness(b), lightness(a) * 0.75f, 1e-5);
  // Same hue and saturation: the channels keep their order and relative spread.
  EXPECT_NEAR((b.blue - b.red) / (b.blue - b.green), (a.blue - a.red) / (a.blue - a.green), 1e-4);
}

TEST(SchemeColours, ColourMapThenAliases) {
  ThemeColours theme = default_theme_colours();
  // A grey unlike black dk1, so the next lookups show whether tx1 went through the map or the
  // alias.
  theme.scheme_colours["lt1"] = colour_from_rgb(0xEEEEEE);
  EXPECT_EQ(format_svg_colour(*resolve_scheme_colour(theme, "tx1")), "#000000");  // alias to dk1
  theme.colour_map["tx1"] = "lt1";
  EXPECT_EQ(format_svg_colour(*resolve_scheme_colour(theme, "tx1")), "#eeeeee");
  theme.colour_map["tx1"] = "bg1";  // a mapped name is looked up as it is: no alias
  EXPECT_EQ(resolve_scheme_colour(theme, "tx1"), std::nullopt);
  // The lookup itself reports no colour, but reading the element turns an unresolved scheme name
  // into black.
  EXPECT_EQ(resolve(R"(<a:schemeClr val="tx1"/>)", theme).hex, "#000000");

  // The first child that reads as a colour wins; children that do not are passed over.
  Snippet fill(R"(<a:solidFill><!-- x --><a:srgbClr val="12345"/><a:foo/><a:prstClr val="red"/><a:srgbClr val="00FF00"/>)"
               R"(</a:solidFill>)");
  // The five-digit srgbClr and the unknown element give nothing, so red is the first hit.
  // Collecting goes on past it and also takes 00FF00, hence two.
  EXPECT_EQ(format_svg_colour(*read_child_colour(fill.root(), theme, std::nullopt)), "#ff0000");
  EXPECT_EQ(collect_colours(fill.root(), theme, std::nullopt).size(), 2u);
}

TEST(ThemeStyles, EntriesCountElementsFromOne) {
  Snippet theme(R"(<a:theme><a:themeElements><a:clrScheme name="x"><a:dk1><a:sysClr val="windowText"/></a:dk1>)"
                R"(<a:accent1><a:srgbClr val="4F81BD"/></a:accent1><a:bad/></a:clrScheme>)"
                R"(<a:fmtScheme><a:fillStyleLst><a:solidFill n="1"/><!-- between -->text<a:gradFill n="2"/>)"
                R"(</a:fillStyleLst></a:fmtScheme></a:themeElements></a:theme>)");
  // Indices start at 1, so 0 finds nothing, as do an index past the end, a missing list and an
  // empty theme element. The comment and the text between the fills are not counted, which makes
  // gradFill entry 2.
  EXPECT_FALSE(find_theme_style_entry(theme.root(), "fillStyleLst", 0));
  EXPECT_STREQ(find_theme_style_entry(theme.root(), "fillStyleLst", 1).attribute("n").value(), "1");
  EXPECT_STREQ(find_theme_style_entry(theme.root(), "fillStyleLst", 2).attribute("n").value(), "2");
  EXPECT_FALSE(find_theme_style_entry(theme.root(), "fillStyleLst", 3));
  EXPECT_FALSE(find_theme_style_entry(theme.root(), "lnStyleLst", 1));
  EXPECT_FALSE(find_theme_style_entry(XmlElement(), "fillStyleLst", 1));

  auto scheme = read_theme_colour_scheme(theme.root());
  // The bad entry holds no colour and is left out of the map, leaving dk1 and accent1.
  EXPECT_EQ(scheme.size(), 2u);
  EXPECT_EQ(format_svg_colour(scheme.at("accent1")), "#4f81bd");
  EXPECT_EQ(format_svg_colour(scheme.at("dk1")), "#000000");
}

}  // namespace
}  // namespace quorla

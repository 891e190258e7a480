// The raw complexity scan, the entity expansion bound and the scene allow-list.
#include <gtest/gtest.h>

#include <string>

#include "image/svg_check.h"

namespace quorla {
namespace {

// Feeds hand-built SVG text to three checks and compares the exact refusal text: a raw scan for
// size, element count and depth, a bound on entity expansion, and an allow-list for scenes. Small
// wrappers turn each check's result into a string that is empty on acceptance, so one comparison
// covers both verdict and message. Most limits are tried from both sides, which means a changed
// limit or wording must be changed here too.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string complexity_error(std::string_view text) {
  auto checked = check_svg_complexity(text);
  return checked ? std::string() : checked.error();
}

TEST(SvgComplexity, SizeLimitIsInclusive) {
  // 52,428,800 is 50 x 1024 x 1024. Spaces hold no tags, so only the size limit can refuse this
  // text.
  std::string text(52'428'800, ' ');
  EXPECT_EQ(complexity_error(text), "");
  text.push_back(' ');
  EXPECT_EQ(complexity_error(text), "This SVG is too complex to open.\n52428801 bytes");
}

TEST(SvgComplexity, CountsStartTagsAndDepth) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Both limits are inclusive: 200,000 elements and depth 128 pass. Self-closing tags count as
  // elements but leave the depth at 0. The skipped constructs hold 200 open tags, enough to pass
  // 128 if the scan counted them.
  const Case cases[] = {
      {repeat("<a/>", 200'000), ""},
      {repeat("<a/>", 200'001), "This SVG is too complex to open.\ndepth 0, elements 200001"},
      {repeat("<g>", 128), ""},
      {repeat("<g>", 129), "This SVG is too complex to open.\ndepth 129, elements 129"},
      // Closing tags bring the depth down again.
      {repeat("<g></g>", 1000), ""},
      // A '>' inside a quoted value does not end the tag, so these are open tags, not self-closing.
      {repeat("<g t=\"/>\">", 129), "This SVG is too complex to open.\ndepth 129, elements 129"},
      {repeat("<g t='a<b'/>", 129), ""},
      // Comments, CDATA, processing instructions and declarations are skipped whole.
      {"<!--" + repeat("<g>", 200) + "-->", ""},
      {"<![CDATA[" + repeat("<g>", 200) + "]]>", ""},
      {"<?pi " + repeat("<g>", 200) + "?>", ""},
      {"<!DOCTYPE svg [ <!ENTITY a \"" + repeat("<g>", 200) + "\"> ]>", ""},
      // Unterminated constructs end the scan without failing.
      {repeat("<g>", 10) + "<!-- " + repeat("<g>", 200), ""},
      {"<svg><g", ""},
  };
  for (const Case& c : cases) {
    // The text is cut to 60 characters because the longest case runs to 800,004.
    EXPECT_EQ(complexity_error(c.text), c.error) << c.text.substr(0, 60);
  }
}

std::string entity_error(std::string_view text) {
  auto checked = check_svg_entity_expansion(text);
  return checked ? std::string() : checked.error();
}

// Builds nested entities where a0 is 64 bytes and each level repeats the one below 20 times, so
// level n expands to 64 x 20^n bytes. The body refers to the top level only.
std::string laughs(int levels, bool via_char_refs = false) {
  std::string dtd = "<!ENTITY a0 \"" + std::string(64, 'a') + "\">\n";
  for (int i = 1; i <= levels; ++i) {
    // With character references, &#38; turns into an ampersand when the entity value is read, so
    // the nested reference appears only in the replacement text. Looking for plain references in
    // the raw declaration would miss it.
    const std::string ref = via_char_refs ? "&#38;a" + std::to_string(i - 1) + ";" : "&a" + std::to_string(i - 1) + ";";
    dtd += "<!ENTITY a" + std::to_string(i) + " \"" + repeat(ref, 20) + "\">\n";
  }
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n" + dtd + "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&a" +
         std::to_string(levels) + ";</text></svg>";
}

TEST(SvgEntities, RefusesExpansionBombsAndKeepsSmallEntities) {
  // The message names the bound and not the total, so a cycle, which has no finite total, gets the
  // same text.
  const std::string refused = "This SVG is too complex to open.\nentities expand to more than 52428800 bytes";
  EXPECT_EQ(entity_error(laughs(3)), "");  // 512,000 bytes
  // Level 5 comes to 64 x 3,200,000 = 204,800,000 bytes, from a document of a few hundred bytes
  // per level.
  EXPECT_EQ(entity_error(laughs(5)), refused);
  EXPECT_EQ(entity_error(laughs(5, true)), refused);
  // Many references to a middling entity add up too.
  const std::string many = "<!DOCTYPE svg [<!ENTITY big \"" + std::string(1'000'000, 'x') + "\">]><svg>" +
                           repeat("&big;", 60) + "</svg>";
  // 60 references of 1,000,000 bytes make 60,000,000, over the bound without any nesting.
  EXPECT_EQ(entity_error(many), refused);
  // A cycle counts as endless.
  EXPECT_EQ(entity_error("<!DOCTYPE svg [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><svg>&a;</svg>"), refused);
  // The namespace entities that drawing programs write are fine, as is a document without any.
  const std::string drawing =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/svg.dtd\" [\n"
      "<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n<!-- ]> -->\n]>\n<svg xmlns=\"&ns_svg;\"/>";
  // The comment inside the declaration holds "]>", which must not be taken for its end, and the
  // entity is used in an attribute value.
  EXPECT_EQ(entity_error(drawing), "");
  // The predefined entities need no declaration, so they must not be refused as unknown.
  EXPECT_EQ(entity_error("<svg xmlns=\"http://www.w3.org/2000/svg\">&amp;&lt;</svg>"), "");
}

// The default namespace matters: the same elements under an svg without it are refused.
constexpr std::string_view kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";

std::string scene(std::string_view body) { return std::string(kOpen) + std::string(body) + "</svg>"; }

// The effects flag widens the allow-list, for example to linearGradient, and is off unless a case
// asks for it.
std::string scene_error(std::string_view text, bool effects = false) {
  auto checked = check_markup_scene(text, effects);
  return checked ? std::string() : checked.error();
}

TEST(MarkupScene, AllowsOnlyWhatTheToolPagesWrite) {
  const std::string built = "The picture could not be built.\n";
  struct Case {
    std::string text;
    bool effects;
    std::string error;  // without the common first line; empty when the scene passes
  };
  // Names are matched together with their namespace: xml:space passes where a bare space does not,
  // and a rect from another namespace is refused. Input and cache sources are accepted on image
  // only, and a refused source is quoted up to 80 characters. Opacity may have spaces around it or
  // be a percentage, but 150% is 1.5 and out of range.
  const Case cases[] = {
      {scene("<g opacity=\" 1 \"><rect x=\"1\" fill=\"url(#g1)\" fill-opacity=\"50%\"/></g>"), false, ""},
      {scene("<image href=\"input:photo.jpg\"/><image xlink:href=\"cache:a.png\"/>"), false, ""},
      {scene("<text xml:space=\"preserve\">hi<tspan>x</tspan></text>"), false, ""},
      {"<?xml version=\"1.0\"?>" + scene("<!-- note --><rect/>"), false, ""},
      {scene("<linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient>"), true, ""},
      {scene("<linearGradient id=\"g\"/>"), false, "element linearGradient is not allowed"},
      {"<svg><rect/></svg>", false, "element svg is not allowed"},
      {"<html xmlns=\"http://www.w3.org/2000/svg\"/>", false, "scene root is not svg"},
      {scene("<script/>"), false, "element script is not allowed"},
      {scene("<foreignObject xmlns=\"http://www.w3.org/1999/xhtml\"/>"), true, "element foreignObject is not allowed"},
      {scene("<rect style=\"fill:red\"/>"), false, "attribute style on rect is not allowed"},
      {scene("<rect onclick=\"x()\"/>"), false, "attribute onclick on rect is not allowed"},
      {scene("<rect space=\"preserve\"/>"), false, "attribute space on rect is not allowed"},
      {scene("<rect xlink:title=\"t\"/>"), false, "attribute title on rect is not allowed"},
      {scene("<image href=\"file:///etc/passwd\"/>"), false, "image source file:///etc/passwd is not allowed"},
      {scene("<rect href=\"input:a\"/>"), false, "image source input:a is not allowed"},
      {scene("<image href=\"" + std::string(100, 'z') + "\"/>"), false,
       "image source " + std::string(80, 'z') + " is not allowed"},
      {scene("<rect opacity=\"150%\"/>"), false, "opacity 150% is not a number from 0 to 1"},
      {scene("<rect stroke-opacity=\"-0.1\"/>"), false, "stroke-opacity -0.1 is not a number from 0 to 1"},
      {scene("<rect fill-opacity=\"nan\"/>"), false, "fill-opacity nan is not a number from 0 to 1"},
      {scene("<rect fill=\"url(#a/b)\"/>"), false, "reference url(#a/b) is not allowed"},
      {scene("<rect fill=\"url(#x:y)\"/>"), false, "reference url(#x:y) is not allowed"},
      {scene("<rect fill=\"url(http://e/x)\"/>"), false, "reference url(http://e/x) is not allowed"},
      {scene("<text font-family=\"a url(b)\"/>"), false, "reference a url(b) is not allowed"},
      {scene("<rect/>") + "<?pi x?>", false, "scene has a processing instruction"},
      {scene("<rect/><?pi x?>"), false, "scene has a processing instruction"},
      {"<!DOCTYPE svg>" + scene(""), false, "scene XML: document type declarations are not allowed"},
      {scene("<p:rect xmlns:p=\"urn:other\"/>"), false, "element rect is not allowed"},
  };
  for (const Case& c : cases) {
    // The common first line is added only to expected failures, since a passing scene gives an
    // empty string.
    EXPECT_EQ(scene_error(c.text, c.effects), c.error.empty() ? "" : built + c.error) << c.text;
  }
}

TEST(MarkupScene, ParseErrorsAndComplexityMessages) {
  // An unfinished tag passes the complexity scan and fails in the XML parser. Only the start is
  // compared, because the rest is the parser's own wording.
  EXPECT_TRUE(scene_error("<svg").rfind("The picture could not be built.\nscene XML: ", 0) == 0);
  // The complexity scan runs first and its message is not wrapped.
  EXPECT_EQ(scene_error(scene(repeat("<g>", 130) + repeat("</g>", 130))),
            "This SVG is too complex to open.\ndepth 129, elements 129");
}

}  // namespace
}  // namespace quorla

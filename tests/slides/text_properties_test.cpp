// Run and paragraph properties: reading one element, and merging from the general to the specific.
#include "slides/text_properties.h"

#include <gtest/gtest.h>

#include "slides_test_util.h"

namespace quorla {
namespace {

using testing::Snippet;

// Reads run and paragraph properties from XML snippets and merges them from general to specific.
// The helpers parse one element against a context with recognisable font names and the default
// theme colours, and return the properties by value. Much of the checking is about telling "not
// said" from "said to be off": an unset field lets an inherited value through in a merge, while a
// set one replaces it. The last test walks that path from a master's list style to a slide's own
// paragraph.
SlideContext properties_context() {
  SlideContext context;
  context.major_font = "Major";
  context.major_font_east_asian = "MajorEA";
  context.minor_font = "Minor";
  context.minor_font_east_asian = "MinorEA";
  context.theme_colours = default_theme_colours();
  return context;
}

RunProperties run(const SlideContext& context, const std::string& xml) {
  // The parsed document ends with this call, so the properties returned must not refer into it.
  Snippet element(xml);
  return read_run_properties(context, element.root());
}

ParagraphProperties paragraph(const SlideContext& context, const std::string& xml) {
  Snippet element(xml);
  return read_paragraph_properties(context, element.root());
}

TEST(RunProperties, AttributesReadExactly) {
  auto context = properties_context();
  // Sizes and letter spacing are hundredths of a point (1050 is 10.5, -150 is -1.5), and the
  // baseline is in 100000ths (30000 is 0.3).
  auto p = run(context, R"(<a:rPr sz="1050" b="0" i="True" u="sng" strike="noStrike" cap="small" baseline="30000" spc="-150"/>)");
  EXPECT_EQ(p.size, 10.5f);
  EXPECT_EQ(p.bold, TriState::off);
  // An attribute that is present but not recognised as true gives off, not unset; unset, as for q
  // below, means that the attribute is absent.
  EXPECT_EQ(p.italic, TriState::off);  // the comparison is exact
  EXPECT_EQ(p.underline, TriState::on);
  EXPECT_EQ(p.strike, TriState::off);
  // Small capitals are not kept apart from full ones: both switch caps on.
  EXPECT_EQ(p.caps, TriState::on);
  EXPECT_FLOAT_EQ(*p.baseline, 0.3f);
  EXPECT_FLOAT_EQ(*p.letter_spacing, -1.5f);

  auto q = run(context, R"(<a:rPr sz="abc" b="on" u="none" baseline="-25000"/>)");
  // An unreadable size counts as not given, so an inherited size would survive a merge.
  EXPECT_EQ(q.size, std::nullopt);
  EXPECT_EQ(q.bold, TriState::on);
  EXPECT_EQ(q.underline, TriState::off);
  EXPECT_EQ(q.italic, TriState::unset);
  EXPECT_FLOAT_EQ(*q.baseline, -0.25f);
  EXPECT_EQ(run(context, "<a:rPr/>"), RunProperties{});
}

TEST(RunProperties, ChildrenInDocumentOrder) {
  auto context = properties_context();
  // Children are applied in document order, so the second latin replaces Arial. Names starting
  // with a plus are looked up in the context: +mj-lt is the major font and +mn-ea the minor East
  // Asian one.
  auto fonts = run(context, R"(<a:rPr><a:latin typeface="Arial"/><a:ea typeface="+mn-ea"/><a:sym typeface=""/>)"
                            R"(<a:latin typeface="+mj-lt"/></a:rPr>)");
  EXPECT_EQ(fonts.latin_font, "Major");
  EXPECT_EQ(fonts.east_asian_font, "MinorEA");
  EXPECT_EQ(fonts.symbol_font, "");
  auto cleared = run(context, R"(<a:rPr><a:latin typeface="Arial"/><a:latin typeface=""/><a:sym/></a:rPr>)");
  // The second latin clears what the first one set instead of leaving Arial in place; a sym
  // without a typeface sets nothing.
  EXPECT_EQ(cleared.latin_font, std::nullopt);
  EXPECT_EQ(cleared.symbol_font, std::nullopt);

  auto fills = run(context, R"(<a:rPr><a:noFill/><a:solidFill/><a:highlight><a:srgbClr val="FFFF00"/></a:highlight></a:rPr>)");
  // A later fill cancels an earlier noFill, even when that fill brings no colour.
  EXPECT_EQ(fills.no_fill, TriState::off);
  EXPECT_EQ(fills.colour, std::nullopt);  // a solidFill without a colour child unsets it
  EXPECT_EQ(fills.highlight, colour_from_rgb(0xFFFF00));
  auto gradient = run(context, R"(<a:rPr><a:gradFill><a:gsLst><a:gs pos="90000"><a:srgbClr val="0000FF"/></a:gs>)"
                               R"(<a:gs pos="10000"><a:srgbClr val="00FF00"/></a:gs></a:gsLst></a:gradFill></a:rPr>)");
  // Stops are ordered by pos, not by their place in the XML: 10000 comes before 90000, so the run
  // is green although blue is written first.
  EXPECT_EQ(gradient.colour, colour_from_rgb(0x00FF00));  // the first stop by position
  EXPECT_EQ(run(context, R"(<a:rPr><a:noFill/></a:rPr>)").no_fill, TriState::on);
  EXPECT_EQ(run(context, R"(<a:rPr><a:noFill/><a:gradFill/></a:rPr>)").no_fill, TriState::off);
  // A gradient without a stop that reads unsets an earlier colour, as a solidFill without a colour does.
  for (const char* empty : {"<a:gradFill/>", "<a:gradFill><a:gsLst/></a:gradFill>",
                            R"(<a:gradFill><a:gsLst><a:gs pos="0"/></a:gsLst></a:gradFill>)"}) {
    EXPECT_EQ(run(context, std::string(R"(<a:rPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill>)") + empty + "</a:rPr>").colour,
              std::nullopt)
        << empty;
  }
}

TEST(RunProperties, HyperlinksTakeTheThemeColourUnlessColoured) {
  auto context = properties_context();
  auto link = run(context, R"(<a:rPr xmlns:r="r"><a:hlinkClick r:id="rId2"/></a:rPr>)");
  EXPECT_EQ(link.colour, colour_from_rgb(0x0563C1));
  EXPECT_EQ(link.underline, TriState::on);
  auto coloured = run(context, R"(<a:rPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill><a:hlinkClick r:id="rId2"/></a:rPr>)");
  // The run's own fill beats the link colour, but the underline is added all the same.
  EXPECT_EQ(coloured.colour, colour_from_rgb(0xFF0000));
  EXPECT_EQ(coloured.underline, TriState::on);
  EXPECT_EQ(run(context, R"(<a:rPr><a:hlinkClick r:id=""/></a:rPr>)"), RunProperties{});
  // An id without the r prefix does not make a link, so neither colour nor underline is set.
  EXPECT_EQ(run(context, R"(<a:rPr><a:hlinkClick id="rId2"/></a:rPr>)"), RunProperties{});
  // This changes the shared context, so it has to follow the checks that need the link colour.
  context.theme_colours.scheme_colours.erase("hlink");
  EXPECT_EQ(run(context, R"(<a:rPr><a:hlinkClick r:id="rId2"/></a:rPr>)").colour, std::nullopt);
}

TEST(ParagraphProperties, AttributesAndChildren) {
  auto context = properties_context();
  // Lengths are EMU: 342900 / 12700 = 27 points. Several children lack their value on purpose, to
  // show which defaults take over.
  auto p = paragraph(context, R"(<a:pPr algn="x" marL="342900" indent="-342900" defTabSz="0" rtl="1">)"
                              R"(<a:lnSpc><a:spcPct val="90000"/></a:lnSpc><a:spcBef><a:spcPts val="600"/></a:spcBef>)"
                              R"(<a:spcAft/><a:buClr/><a:buSzPct val="x"/><a:buFont/><a:buChar/>)"
                              R"(<a:defRPr sz="2000"/></a:pPr>)");
  EXPECT_EQ(p.align, TextAlign::left);
  EXPECT_EQ(p.margin_left, 27.0f);
  EXPECT_EQ(p.indent, -27.0f);
  // A default tab size of 0 is treated as not given; tab stops 0 points apart could not advance
  // the text.
  EXPECT_EQ(p.default_tab_size, std::nullopt);
  EXPECT_EQ(p.rtl, TriState::on);
  EXPECT_EQ(p.line_spacing, TextSpacing::percent(0.9f));
  EXPECT_EQ(p.space_before, TextSpacing::points(6));
  // An empty spacing element leaves the field unset, whereas the empty bullet elements below set
  // explicit values: follow the text, 100 percent size and a round bullet.
  EXPECT_EQ(p.space_after, std::nullopt);
  EXPECT_EQ(p.bullet_colour.kind, BulletColour::Kind::follow_text);
  EXPECT_EQ(p.bullet_size, TextSpacing::percent(1));
  EXPECT_EQ(p.bullet_font.kind, BulletFont::Kind::follow_text);
  EXPECT_EQ(p.bullet, (Bullet{Bullet::Kind::character, "\u2022", 1}));
  EXPECT_EQ(p.run_defaults.size, 20.0f);

  struct Case {
    const char* xml;
    Bullet expected;
  };
  // A start of 0 or an unreadable one becomes 1, fractions are cut off (7.9 gives 7), and 1e12
  // stops at 4294967295, the largest 32-bit value. A missing type means arabicPeriod, a picture
  // bullet is replaced by a round one, and the last bullet element wins.
  const Case bullets[] = {
      {R"(<a:buAutoNum type="romanUcPeriod" startAt="0"/>)", {Bullet::Kind::auto_number, "romanUcPeriod", 1}},
      {R"(<a:buAutoNum startAt="7.9"/>)", {Bullet::Kind::auto_number, "arabicPeriod", 7}},
      {R"(<a:buAutoNum startAt="1e12"/>)", {Bullet::Kind::auto_number, "arabicPeriod", 4294967295u}},
      {R"(<a:buAutoNum startAt="x"/>)", {Bullet::Kind::auto_number, "arabicPeriod", 1}},
      {R"(<a:buChar char=""/>)", {Bullet::Kind::character, "", 1}},
      {R"(<a:buBlip/>)", {Bullet::Kind::character, "\u2022", 1}},
      {R"(<a:buChar char="-"/><a:buNone/>)", {Bullet::Kind::none, "", 1}},
  };
  for (const auto& c : bullets) {
    EXPECT_EQ(paragraph(context, std::string("<a:pPr>") + c.xml + "</a:pPr>").bullet, c.expected) << c.xml;
  }

  auto spacing = [](const char* xml) {
    Snippet element(xml);
    return read_line_spacing(element.root());
  };
  // "90%" with its sign does not read as a number, so the spacing falls back to 100 percent.
  EXPECT_EQ(spacing(R"(<a:lnSpc><a:spcPct val="90%"/></a:lnSpc>)"), TextSpacing::percent(1));
  // A spcPts without val is passed over in favour of the spcPct after it, but one with an
  // unreadable val counts as 0 points.
  EXPECT_EQ(spacing(R"(<a:lnSpc><a:spcPts/><a:spcPct val="50000"/></a:lnSpc>)"), TextSpacing::percent(0.5f));
  EXPECT_EQ(spacing(R"(<a:lnSpc><a:spcPts val="x"/></a:lnSpc>)"), TextSpacing::points(0));
  EXPECT_EQ(paragraph(context, R"(<a:pPr><a:buSzPts/></a:pPr>)").bullet_size, TextSpacing::points(18));
  EXPECT_EQ(paragraph(context, R"(<a:pPr algn="justLow"/>)").align, TextAlign::justify);
  EXPECT_EQ(paragraph(context, R"(<a:pPr algn="thaiDist"/>)").align, TextAlign::distributed);
  EXPECT_EQ(paragraph(context, R"(<a:pPr defTabSz="914400"/>)").default_tab_size, 72.0f);
}

TEST(ParagraphProperties, MergesLayTheSpecificOverTheGeneral) {
  auto context = properties_context();
  Snippet master(R"(<p:bodyStyle><a:defPPr algn="r"><a:defRPr b="1"/></a:defPPr>)"
                 R"(<a:lvl1pPr algn="ctr" marL="12700"><a:buFont typeface="Wingdings"/><a:buChar char="o"/>)"
                 R"(<a:defRPr sz="3200" i="1"><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></a:defRPr></a:lvl1pPr>)"
                 R"(<a:lvl9pPr marL="9"/></p:bodyStyle>)");
  ParagraphProperties merged;
  // Level 0 reads defPPr first and then lvl1pPr over it: the alignment goes from right to centre,
  // while the bold from defPPr stays because lvl1pPr says nothing about it.
  read_list_style_level(context, merged, master.root(), 0);
  EXPECT_EQ(merged.align, TextAlign::centre);
  EXPECT_EQ(merged.margin_left, 1.0f);
  EXPECT_EQ(merged.run_defaults.bold, TriState::on);  // from defPPr, kept under lvl1pPr
  EXPECT_EQ(merged.run_defaults.size, 32.0f);

  // The slide says less: unset fields never override; buNone, buFontTx and algn="x" do.
  auto slide = paragraph(context, R"(<a:pPr algn="x"><a:buFontTx/><a:buNone/><a:defRPr i="0"/></a:pPr>)");
  merge_paragraph_properties(merged, slide);
  // The unknown algn was read as an explicit left, so it replaces the centring; an absent algn
  // would have kept it.
  EXPECT_EQ(merged.align, TextAlign::left);
  EXPECT_EQ(merged.bullet, (Bullet{Bullet::Kind::none, "", 1}));
  EXPECT_EQ(merged.bullet_font.kind, BulletFont::Kind::follow_text);
  EXPECT_EQ(merged.margin_left, 1.0f);
  EXPECT_EQ(merged.run_defaults.italic, TriState::off);
  EXPECT_EQ(merged.run_defaults.colour, colour_from_rgb(0xFF0000));
  EXPECT_EQ(merged.run_defaults.size, 32.0f);

  ParagraphProperties deep;
  // Level 8 reads lvl9pPr. Its margin is 9 EMU, a tiny fraction of a point, and the alignment
  // comes from defPPr because lvl9pPr has none; nothing of lvl1pPr leaks in.
  read_list_style_level(context, deep, master.root(), 8);
  EXPECT_EQ(deep.margin_left, 9.0f / 12700);
  EXPECT_EQ(deep.align, TextAlign::right);
  ParagraphProperties untouched;
  // A missing list style is valid input and leaves the properties as they were.
  read_list_style_level(context, untouched, XmlElement(), 0);
  EXPECT_EQ(untouched, ParagraphProperties{});

  RunProperties base = run(context, R"(<a:rPr sz="1800" b="1"><a:latin typeface="A"/></a:rPr>)");
  RunProperties copy = clone_run_properties(base);
  // The merge writes into its first argument. The unreadable size is unset and keeps 18, b="0" is
  // set and wins, and the base stays bold because the copy shares nothing with it that the merge
  // changes.
  merge_run_properties(copy, run(context, R"(<a:rPr b="0" sz="abc"/>)"));
  EXPECT_EQ(copy.size, 18.0f);
  EXPECT_EQ(copy.bold, TriState::off);
  EXPECT_EQ(copy.latin_font, "A");
  EXPECT_EQ(base.bold, TriState::on);
}

}  // namespace
}  // namespace quorla

// Loading a presentation, the slides to draw, and one slide's document: frame, theme, colour map,
// background and placeholders.
#include "slides/presentation.h"

#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "slides_test_util.h"
#include "slides/slide.h"

namespace quorla {
namespace {

using testing::DeckSpec;
using testing::make_deck;
using testing::make_zip;
using testing::part_xml;

// Builds small decks in memory and follows them from zip bytes to SVG: error messages, slide size
// and list, the parts gathered while loading, the choice of slides, then background, context and
// placeholders. Tests that look inside a loaded deck go through load, and from there through
// find_slide_chain to make_slide_context. Tests of the result go through error_of or
// testing::draw_slides, which take the deck all the way to drawing. A DeckSpec is filled in before
// the zip is made, so a changed field takes effect when the deck is built again.
LoadedPresentation load(const DeckSpec& spec) {
  auto loaded = load_presentation(make_deck(spec), nullptr);
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
  return std::move(loaded).value();
}

// Runs the full render with a sink that accepts whatever slide it gets, so an error comes from
// reading or drawing the deck and not from the output. A deck that draws without error yields a
// marker text, which then fails the comparison with the expected message.
std::string error_of(std::vector<std::uint8_t> bytes, const CancelTest& cancelled = nullptr) {
  auto drawn = render_presentation_slides(std::move(bytes), cancelled, [](std::string, auto, auto) { return Status{}; });
  return drawn.ok() ? "<drawn>" : drawn.error();
}

// A message has a first line for the reader and, in some cases, a second line after a newline with
// the technical cause.
TEST(LoadPresentation, MessagesForWhatCannotBeDrawn) {
  DeckSpec damaged;
  auto damaged_parts = testing::deck_parts(damaged);
  for (auto& part : damaged_parts) {
    // The elements are left open, so the part exists but does not parse; that gives another
    // message than a zip with no presentation part.
    if (part.name == "ppt/presentation.xml") part.data = "<p:presentation><p:sldIdLst>";
  }
  DeckSpec empty;
  empty.slides.clear();
  DeckSpec broken_slide;
  // The one slide does not parse and is left out, so this deck ends with the same message as one
  // whose slide list is empty.
  broken_slide.slides = {"<p:sld>"};

  EXPECT_EQ(error_of({0xD0, 0xCF, 0x11, 0xE0, 0, 0, 0, 0}), "This file has a password.\nOLE compound file, not a zip");
  EXPECT_EQ(error_of(make_zip({{"EncryptedPackage", "x"}, {"EncryptionInfo", "y"}})), "This file has a password.");
  EXPECT_EQ(error_of(make_zip({{"[Content_Types].xml", "<Types/>"}})),
            "This file is not a PowerPoint presentation Quorla can read.\nno presentation part");
  // Searching backwards from position 0 is a test for a prefix: the second line depends on the XML
  // parser and is left open here.
  EXPECT_EQ(error_of(make_zip(damaged_parts)).rfind("This presentation is damaged.\n", 0), 0u);
  EXPECT_EQ(error_of(make_deck(empty)), "This presentation has no slides.");
  EXPECT_EQ(error_of(make_deck(broken_slide)), "This presentation has no slides.");
  // The deck itself is good, so the message can come from nothing but the cancel test, which
  // answers true from its first call.
  EXPECT_EQ(error_of(make_deck(DeckSpec{}), [] { return true; }), "Cancelled.");
}

TEST(LoadPresentation, PresentationPartAndSlideSize) {
  // No package relationships: the presentation part is ppt/presentation.xml.
  auto parts = testing::deck_parts(DeckSpec{});
  std::erase_if(parts, [](const auto& p) { return p.name == "_rels/.rels"; });
  auto loaded = load_presentation(make_zip(parts), nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->slide_list, std::vector<std::string>{"ppt/slides/slide1.xml"});

  struct Case {
    const char* size;
    float width, height;
  };
  // Sizes are in EMU, 12700 to the point: 9144000 / 12700 = 720. Each side is handled by itself. A
  // missing or unreadable side takes its default, 720 wide or 540 high. A side of 100 EMU, under a
  // hundredth of a point, is raised to 1, and 300000000 EMU, about 23622 points, is cut to 16128.
  const Case cases[] = {
      {"", 720, 540},
      {R"(<p:sldSz cx=" 9144000 " cy="6858000"/>)", 720, 540},
      {R"(<p:sldSz cx="100" cy="300000000"/>)", 1, 16128},
      {R"(<p:sldSz cx="abc" cy="nan"/>)", 720, 540},
      {R"(<p:sldSz cx="10000000"/>)", 787.40157f, 540},
  };
  for (const auto& c : cases) {
    DeckSpec spec;
    spec.size = c.size;
    auto info = load(spec).info;
    EXPECT_FLOAT_EQ(info.slide_size.width, c.width) << c.size;
    EXPECT_FLOAT_EQ(info.slide_size.height, c.height) << c.size;
  }
}

TEST(LoadPresentation, SlideListKeepsDuplicatesAndStopsAt5000) {
  DeckSpec spec;
  // All 6000 entries point to the same slide, so the list can reach its limit only if duplicates
  // are kept. The entry with an unknown relationship comes after them, beyond the limit.
  for (int i = 0; i < 6000; ++i) spec.slide_ids.push_back(R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rIdS1"/>)");
  spec.slide_ids.push_back(R"(<p:sldId id="1" r:id="rIdMissing"/>)");
  auto loaded = load(spec);
  EXPECT_EQ(loaded.slide_list.size(), kMaxSlides);
  EXPECT_EQ(loaded.slide_list.back(), "ppt/slides/slide1.xml");
}

TEST(LoadPresentation, WalksTheRelationshipsOnce) {
  DeckSpec spec;
  spec.slides = {part_xml("sld", "<p:cSld/>"), part_xml("sld", "<p:cSld/>")};
  // A part that does not parse keeps its raw text in part_texts but gets no entry in parts, so
  // finding a part in the first table does not mean it has a parsed root.
  spec.theme = "<a:theme><a:themeElements>";  // not well-formed
  auto loaded = load(spec);
  const auto& info = loaded.info;
  EXPECT_TRUE(info.part_texts.contains("ppt/slideLayouts/slideLayout1.xml"));
  EXPECT_TRUE(info.part_texts.contains("ppt/theme/theme1.xml"));
  EXPECT_FALSE(info.parts.contains("ppt/theme/theme1.xml"));
  EXPECT_TRUE(info.parts.contains("ppt/slideMasters/slideMaster1.xml"));
  EXPECT_TRUE(info.relationships.contains("ppt/slideMasters/slideMaster1.xml"));
  EXPECT_TRUE(info.presentation_root);
  EXPECT_FALSE(info.table_styles_root);
  ASSERT_TRUE(info.builtin_table_style_root);
  std::string children;
  // Joining the names into one string checks their order as well as their presence; each name is
  // followed by a space, the last one too.
  for (auto child : collect_element_children(info.builtin_table_style_root)) children += std::string(xml_local_name(child)) + " ";
  EXPECT_EQ(children, "wholeTbl band1H band1V lastCol firstCol lastRow firstRow ");
  EXPECT_EQ(find_attribute(info.builtin_table_style_root, "styleId"), "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}");
}

TEST(SlidesToDraw, HiddenSlidesAndNumbersOfFirstOccurrence) {
  ParsedPartTable parts;
  auto add = [&](const std::string& path, const char* xml) { parts[path] = parse_xml_text(xml).value(); };
  add("s1", R"(<p:sld show="0"/>)");
  add("s2", R"(<p:sld/>)");
  add("s3", R"(<p:sld show="0"/>)");
  add("s4", R"(<p:sld show="false"/>)");
  // Writes each chosen slide as path#number, so one comparison covers which slides are drawn, in
  // what order, and with what number.
  auto numbers = [&](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& ref : pick_slides_to_draw(list, parts)) out += ref.path + "#" + std::to_string(ref.slide_number) + " ";
    return out;
  };
  // A hidden slide still takes up a number: s2 is second in the list and stays 2.
  EXPECT_EQ(numbers({"s1", "s2", "s3"}), "s2#2 ");
  EXPECT_EQ(numbers({"s1", "s3"}), "s1#1 s3#2 ");  // all hidden: all drawn
  // The missing part is not drawn but counts as position 2, so s4 is 3. The repeated s2 is drawn
  // again under the number of its first occurrence, 1. The value 0 hides a slide, while s4 with
  // the value false is drawn.
  EXPECT_EQ(numbers({"s2", "missing", "s4", "s2"}), "s2#1 s4#3 s2#1 ");
  EXPECT_EQ(numbers({"missing"}), "");
}

TEST(SlideDocument, FrameAndDefaultBackground) {
  DeckSpec spec;
  auto svgs = testing::draw_slides(spec);
  ASSERT_EQ(svgs.size(), 1u);
  // Compared as a whole, so attribute order counts too. There are two rectangles: a white one that
  // is there whatever the background, then the background itself, which is white by default.
  EXPECT_EQ(svgs[0],
            R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="960" )"
            R"(height="540" viewBox="0 0 960 540"><defs></defs><rect width="960" height="540" fill="#ffffff"/>)"
            R"(<rect width="960" height="540" fill="#ffffff"/></svg>)");
  spec.size = R"(<p:sldSz cx="10000000" cy="6858000"/>)";
  // One SVG unit is one point: 10000000 / 12700 = 787.40157, written with its trailing digits
  // rounded away.
  EXPECT_NE(testing::draw_slides(spec)[0].find(R"(width="787.4" height="540" viewBox="0 0 787.4 540")"), std::string::npos);
}

TEST(SlideDocument, BackgroundChain) {
  auto bg = [](const std::string& inner) { return "<p:cSld><p:bg>" + inner + "</p:bg><p:spTree/></p:cSld>"; };
  const std::string red = R"(<p:bgPr><a:solidFill><a:srgbClr val="FF0000"/></a:solidFill></p:bgPr>)";
  const std::string blue = R"(<p:bgPr><a:solidFill><a:srgbClr val="0000FF"/></a:solidFill></p:bgPr>)";
  // A bgRef idx up to 999 counts into the first list, so 2 gives 222222; from 1001 it counts into
  // the second, so 1001 gives its first entry. There phClr stands for the colour inside the bgRef:
  // white shaded to 50% in linear light becomes bc, not 80.
  const std::string styles =
      R"(<a:fillStyleLst><a:solidFill><a:srgbClr val="111111"/></a:solidFill><a:solidFill><a:srgbClr val="222222"/></a:solidFill>)"
      R"(</a:fillStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"><a:shade val="50000"/></a:schemeClr></a:solidFill>)"
      R"(</a:bgFillStyleLst>)";
  struct Case {
    std::string slide, layout, master;
    std::string second_rect;  // what follows the white rect
  };
  // The slide is asked first, then the layout, then the master. An empty bgPr gives no answer and
  // passes the question on, while noFill is an answer and ends the search, although the layout has
  // a blue background. With idx 0 the reference's own colour is used, and idx 1000 without a
  // colour ends in white.
  const Case cases[] = {
      {bg(red), bg(blue), bg(blue), R"(<rect width="960" height="540" fill="#ff0000"/>)"},
      {bg("<p:bgPr/>"), bg(blue), "", R"(<rect width="960" height="540" fill="#0000ff"/>)"},
      {bg("<p:bgPr><a:noFill/></p:bgPr>"), bg(blue), "", R"(<rect width="960" height="540" fill="none"/>)"},
      {"", "", bg(blue), R"(<rect width="960" height="540" fill="#0000ff"/>)"},
      {bg(R"(<p:bgRef idx="1001"><a:srgbClr val="FFFFFF"/></p:bgRef>)"), "", "",
       R"(<rect width="960" height="540" fill="#bcbcbc"/>)"},
      {bg(R"(<p:bgRef idx="2"><a:srgbClr val="FFFFFF"/></p:bgRef>)"), "", "", R"(<rect width="960" height="540" fill="#222222"/>)"},
      {bg(R"(<p:bgRef idx="0"><a:schemeClr val="accent1"/></p:bgRef>)"), "", "",
       R"(<rect width="960" height="540" fill="#4472c4"/>)"},
      {bg(R"(<p:bgRef idx="1000"/>)"), "", "", R"(<rect width="960" height="540" fill="#ffffff"/>)"},
      {bg(R"(<p:bgPr><a:solidFill><a:schemeClr val="bg1"/></a:solidFill></p:bgPr>)"), "", "",
       R"(<rect width="960" height="540" fill="#000000"/>)"},  // bg1 -> dk1 by the master's map
  };
  for (const auto& c : cases) {
    DeckSpec spec;
    auto tree = [](const std::string& inner) { return inner.empty() ? std::string("<p:cSld><p:spTree/></p:cSld>") : inner; };
    spec.slides = {part_xml("sld", tree(c.slide))};
    spec.layout = part_xml("sldLayout", tree(c.layout));
    // The map turns bg1 into dk1, which the last case relies on. It has no accent1 entry, so that
    // name goes to the theme's colour unchanged.
    spec.master = part_xml("sldMaster", tree(c.master) + R"(<p:clrMap bg1="dk1" tx1="dk1" bg2="lt2" tx2="dk2"/>)");
    spec.theme = testing::theme_xml("4472C4", styles);
    auto svg = testing::draw_slides(spec)[0];
    auto white = std::string(R"(<rect width="960" height="540" fill="#ffffff"/>)");
    // Finds the first white rectangle, so a case that expects a second white one is still compared
    // with what follows the first.
    auto at = svg.find(white);
    ASSERT_NE(at, std::string::npos) << svg;
    EXPECT_EQ(svg.substr(at + white.size(), c.second_rect.size()), c.second_rect) << c.slide << c.layout << c.master;
  }
}

TEST(SlideDocument, GradientBackgroundGoesToTheDefinitions) {
  DeckSpec spec;
  // The stops are listed from the end to the start and must come out sorted by position, with
  // 100000 written as 1. Angle 0 runs from left to right at half the height, 270 of 540.
  spec.slides = {part_xml("sld", R"(<p:cSld><p:bg><p:bgPr><a:gradFill><a:gsLst><a:gs pos="100000"><a:srgbClr val="0000FF"/></a:gs>)"
                                 R"(<a:gs pos="0"><a:srgbClr val="FF0000"/></a:gs></a:gsLst><a:lin ang="0"/></a:gradFill></p:bgPr>)"
                                 R"(</p:bg><p:spTree/></p:cSld>)")};
  auto svg = testing::draw_slides(spec)[0];
  EXPECT_NE(svg.find(R"(<defs><linearGradient id="g1" gradientUnits="userSpaceOnUse" x1="0" y1="270" x2="960" y2="270">)"
                     R"(<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/></linearGradient></defs>)"),
            std::string::npos)
      << svg;
  // The tilde delimiter is needed because the text has a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  EXPECT_NE(svg.find(R"~(<rect width="960" height="540" fill="url(#g1)"/>)~"), std::string::npos);
}

TEST(SlideContext, ThemeFontsColourMapAndDefaults) {
  DeckSpec spec;
  // The override names bg1 alone, so bg1 comes from the slide while tx1 keeps the master's value:
  // the maps are merged entry by entry.
  spec.slides = {part_xml("sld", R"(<p:cSld/><p:clrMapOvr><a:overrideClrMapping bg1="lt1"/></p:clrMapOvr>)")};
  spec.master = part_xml("sldMaster", R"(<p:cSld/><p:clrMap bg1="dk1" tx1="lt1"/>)");
  auto loaded = load(spec);
  auto chain = find_slide_chain(loaded.info, "ppt/slides/slide1.xml");
  EXPECT_EQ(chain.theme_path, "ppt/theme/theme1.xml");
  // The number is handed in, not looked up: the context takes 7 although this deck has one slide.
  auto context = make_slide_context(loaded.info, chain, 7);
  EXPECT_EQ(context.major_font, "Major Face");
  EXPECT_EQ(context.minor_font_east_asian, "Minor EA");
  EXPECT_EQ(context.theme_colours.colour_map.at("bg1"), "lt1");
  EXPECT_EQ(context.theme_colours.colour_map.at("tx1"), "lt1");
  EXPECT_EQ(context.slide_number, 7u);

  // A theme that is there but lacks fonts and colours gives empty values. The built-in defaults
  // are kept for a slide that has no theme, as tested below.
  spec.theme = std::string("<a:theme") + testing::kNs + "><a:themeElements><a:clrScheme/></a:themeElements></a:theme>";
  auto bare = load(spec);
  auto bare_context = make_slide_context(bare.info, find_slide_chain(bare.info, "ppt/slides/slide1.xml"), 1);
  EXPECT_EQ(bare_context.major_font, "");
  EXPECT_EQ(bare_context.minor_font, "");
  EXPECT_TRUE(bare_context.theme_colours.scheme_colours.empty());

  // Without a layout relationship there is no master and no theme: the defaults.
  auto parts = testing::deck_parts(DeckSpec{});
  for (auto& p : parts) {
    // Emptying the slide's relationships cuts the chain at its first link, as the master is
    // reached through the layout and the theme through the master.
    if (p.name == "ppt/slides/_rels/slide1.xml.rels") p.data = testing::relationships({});
  }
  auto alone = load_presentation(make_zip(parts), nullptr).value();
  auto alone_context = make_slide_context(alone.info, find_slide_chain(alone.info, "ppt/slides/slide1.xml"), 1);
  EXPECT_EQ(alone_context.major_font, "Calibri Light");
  EXPECT_EQ(alone_context.minor_font, "Calibri");
  EXPECT_EQ(alone_context.theme_colours.scheme_colours.size(), 12u);
  EXPECT_TRUE(alone_context.theme_colours.colour_map.empty());
}

TEST(PlaceholderShapes, ByIdxThenByTypeOrClass) {
  testing::Snippet layout(
      R"(<p:sldLayout><p:cSld><p:spTree><p:sp n="body"><p:nvSpPr><p:nvPr><p:ph idx="1" type="body"/></p:nvPr></p:nvSpPr></p:sp>)"
      R"(<p:grpSp><p:sp n="title"><p:nvSpPr><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr></p:sp></p:grpSp>)"
      R"(<p:sp n="plain"/></p:spTree></p:cSld></p:sldLayout>)");
  auto name = [](XmlElement e) { return e ? std::string(e.attribute("n").value()) : std::string("none"); };
  using Idx = std::optional<std::string_view>;
  // A matching idx decides by itself; the type asked for, obj, differs from the body type found.
  EXPECT_EQ(name(find_placeholder_shape(layout.root(), Idx("1"), "obj", false)), "body");
  // No shape has idx 7, so the search goes on by type. ctrTitle belongs to the class title, and
  // the match lies inside a group, so groups are searched as well.
  EXPECT_EQ(name(find_placeholder_shape(layout.root(), Idx("7"), "ctrTitle", false)), "title");
  EXPECT_EQ(name(find_placeholder_shape(layout.root(), std::nullopt, "obj", false)), "none");
  // The last argument widens the search: obj finds the body shape with it and nothing without it.
  EXPECT_EQ(name(find_placeholder_shape(layout.root(), std::nullopt, "obj", true)), "body");
  // A null root gives a null element back, so a caller without a layout needs no check of its own.
  EXPECT_EQ(name(find_placeholder_shape(XmlElement(), Idx("1"), "obj", true)), "none");
  EXPECT_EQ(placeholder_type_class("sldNum"), "sldNum");
  EXPECT_EQ(placeholder_type_class("ctrTitle"), "title");
  EXPECT_EQ(placeholder_type_class("pic"), "body");
  EXPECT_EQ(collect_shape_elements(layout.root()).size(), 3u);
}

}  // namespace
}  // namespace quorla

// Test support of the slides tests: small presentations written part by part, with the usual chain
// slide -> layout -> master -> theme, zipped by Python's zipfile.
#pragma once

#include <string>
#include <vector>

#include "zip_fixture.h"

namespace quorla::testing {

// Builds small presentations in memory as XML strings, zips them, and offers two ways on from
// there: drawing the slides to SVG, or having LibreOffice write a deck from ODP markup instead. A
// test fills in a DeckSpec, deck_parts turns it into named parts joined by relationships, and
// make_deck zips those; draw_slides and slide_body then render the result. All markup is pasted
// together without escaping, so callers pass well-formed XML. The namespace string begins with a
// space because it is put straight after a tag name.
inline constexpr const char* kNs =
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";

// Each entry must hold three strings: the id, the last segment of the relationship type, and the
// target. For example {"rId1", "theme", "../theme/theme1.xml"} links a master to its theme.
// Targets are relative to the folder of the part that owns the relationships.
inline std::string relationships(const std::vector<std::vector<std::string>>& rels) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& r : rels) {
    xml += R"(<Relationship Id=")" + r[0] + R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" +
           r[1] + R"(" Target=")" + r[2] + R"("/>)";
  }
  return xml + "</Relationships>";
}

// A slide, layout or master part: the root element named `root` holding `inner`.
inline std::string part_xml(const std::string& root, const std::string& inner, const std::string& attributes = "") {
  // The attributes follow the namespaces directly, so a non-empty value has to start with a space.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:" + root + kNs + attributes + ">" + inner + "</p:" + root + ">";
}

// The accent is six hex digits without a '#', and extra_fmt lands inside fmtScheme, the place for
// style lists such as fillStyleLst.
inline std::string theme_xml(const std::string& accent1 = "4472C4", const std::string& extra_fmt = "") {
  // Starting from a std::string matters: two character pointers cannot be added.
  return std::string("<a:theme") + kNs + R"( name="t"><a:themeElements><a:clrScheme name="c">)" +
         R"(<a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>)" +
         R"(<a:dk2><a:srgbClr val="44546A"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2>)" +
         R"(<a:accent1><a:srgbClr val=")" + accent1 + R"("/></a:accent1><a:hlink><a:srgbClr val="0563C1"/></a:hlink>)" +
         R"(</a:clrScheme><a:fontScheme name="f"><a:majorFont><a:latin typeface="Major Face"/><a:ea typeface=""/>)" +
         R"(</a:majorFont><a:minorFont><a:latin typeface="Minor Face"/><a:ea typeface="Minor EA"/></a:minorFont></a:fontScheme>)" +
         R"(<a:fmtScheme name="m">)" + extra_fmt + "</a:fmtScheme></a:themeElements></a:theme>";
}

// The defaults make a complete deck with one blank slide, so a test sets only the fields it is
// about.
struct DeckSpec {
  // Sizes are in EMU, 12700 to the point: 12192000 x 6858000 is 960 x 540 pt.
  std::string size = R"(<p:sldSz cx="12192000" cy="6858000"/>)";
  std::vector<std::string> slides = {part_xml("sld", "<p:cSld><p:spTree/></p:cSld>")};
  // When set, these whole sldId elements replace the generated list, so a test can reorder, repeat
  // or omit slides. They refer to slides as rIdS1, rIdS2 and so on.
  std::vector<std::string> slide_ids;  // default: one sldId per slide, in order
  std::string layout = part_xml("sldLayout", "<p:cSld><p:spTree/></p:cSld>");
  std::string master = part_xml("sldMaster", R"(<p:cSld><p:spTree/></p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2"/>)");
  std::string theme = theme_xml();
  std::vector<ZipPart> extra;                 // more parts (pictures, ...)
  std::vector<std::vector<std::string>> slide_rels;  // more relationships of every slide
  // Declares no types at all; use full_content_types() for a deck another program must open.
  std::string content_types = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
};

// Content types that other programs (LibreOffice) need to open a one-slide deck of DeckSpec.
inline std::string full_content_types() {
  const std::string ns = "application/vnd.openxmlformats-officedocument.";
  // The part name comes without its leading slash, which is added here, and the type without the
  // shared prefix.
  auto over = [&](const std::string& part, const std::string& type) {
    return R"(<Override PartName="/)" + part + R"(" ContentType=")" + ns + type + R"("/>)";
  };
  return R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
         R"(<Default Extension="emf" ContentType="image/x-emf"/><Default Extension="wmf" ContentType="image/x-wmf"/>)" +
         over("ppt/presentation.xml", "presentationml.presentation.main+xml") +
         over("ppt/slides/slide1.xml", "presentationml.slide+xml") +
         over("ppt/slideLayouts/slideLayout1.xml", "presentationml.slideLayout+xml") +
         over("ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml") +
         over("ppt/theme/theme1.xml", "theme+xml") + "</Types>";
}

// Every slide points to the one layout, the layout to the one master and the master to the theme,
// so inherited properties can be followed along the whole chain.
inline std::vector<ZipPart> deck_parts(const DeckSpec& spec) {
  std::vector<ZipPart> parts;
  parts.push_back({"[Content_Types].xml", spec.content_types});
  parts.push_back({"_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}})});
  std::vector<std::vector<std::string>> presentation_rels;
  std::string ids;
  // The first slide, i = 0, becomes ppt/slides/slide1.xml with relationship rIdS1 and slide id
  // 256, the lowest id the format allows.
  for (std::size_t i = 0; i < spec.slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    presentation_rels.push_back({"rIdS" + n, "slide", "slides/slide" + n + ".xml"});
    if (spec.slide_ids.empty()) ids += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rIdS)" + n + R"("/>)";
    parts.push_back({"ppt/slides/slide" + n + ".xml", spec.slides[i]});
    // A copy for each slide, because the layout link is added to it. The ids in slide_rels must
    // not use rIdL.
    auto rels = spec.slide_rels;
    rels.push_back({"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"});
    parts.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels", relationships(rels)});
  }
  for (const auto& id : spec.slide_ids) ids += id;
  parts.push_back({"ppt/_rels/presentation.xml.rels", relationships(presentation_rels)});
  // The schema wants the slide list before the slide size.
  parts.push_back({"ppt/presentation.xml", part_xml("presentation", "<p:sldIdLst>" + ids + "</p:sldIdLst>" + spec.size)});
  parts.push_back({"ppt/slideLayouts/slideLayout1.xml", spec.layout});
  parts.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                   relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})});
  parts.push_back({"ppt/slideMasters/slideMaster1.xml", spec.master});
  parts.push_back({"ppt/slideMasters/_rels/slideMaster1.xml.rels", relationships({{"rId1", "theme", "../theme/theme1.xml"}})});
  parts.push_back({"ppt/theme/theme1.xml", spec.theme});
  // Added after the standard parts and under their own names, so a picture also needs an entry in
  // slide_rels to be reachable from a slide.
  for (const auto& p : spec.extra) parts.push_back(p);
  return parts;
}

inline std::vector<std::uint8_t> make_deck(const DeckSpec& spec) { return make_zip(deck_parts(spec)); }

}  // namespace quorla::testing

namespace quorla::testing {

// A flat ODP presentation (the body of office:presentation, with its automatic styles) turned into
// NAME.pptx in `folder` by LibreOffice Impress with a private profile. Page size: 16:9, 960 x 540 pt.
inline std::filesystem::path libreoffice_deck(const TestHome& home, const std::filesystem::path& folder,
                                              const std::string& name, const std::string& styles,
                                              const std::string& pages) {
  const std::string fodp =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
      R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" )"
      R"(office:mimetype="application/vnd.oasis.opendocument.presentation"><office:styles/><office:automatic-styles>)"
      R"(<style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="33.867cm" fo:page-height="19.05cm" style:print-orientation="landscape"/>)"
      R"(</style:page-layout>)" + styles +
      R"(</office:automatic-styles><office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/>)"
      R"(</office:master-styles><office:body><office:presentation>)" + pages +
      "</office:presentation></office:body></office:document>";
  // LibreOffice names its output after the source file, so NAME.fodp here yields NAME.pptx in the
  // output folder.
  const auto source = home.root() / (name + ".fodp");
  write_file(source, fodp);
  // The paths stand in single quotes for the shell and must not contain one themselves. The
  // profile path is unquoted, so it must be free of spaces too.
  const std::string command = "soffice -env:UserInstallation=file://" + (home.root() / "lo-profile").string() +
                              " --headless --convert-to pptx --outdir '" + folder.string() + "' '" + source.string() +
                              "' >/dev/null 2>&1";
  // The existence of this file is what ends the loop below: a deck already there is returned
  // without a conversion, and otherwise the command runs at most twice.
  const auto deck = folder / (name + ".pptx");
  // A fresh profile makes LibreOffice exit once before it converts anything.
  for (int attempt = 0; attempt < 2 && !std::filesystem::exists(deck); ++attempt) run_command_line(command);
  // A failed expectation does not stop the test, so the path is returned even when no file was
  // made.
  EXPECT_TRUE(std::filesystem::exists(deck)) << "LibreOffice made no " << deck;
  return deck;
}

}  // namespace quorla::testing

#include "slides/presentation.h"

namespace quorla::testing {

// Every slide of the deck drawn, as the slide driver hands them out.
inline std::vector<std::string> draw_slides(const DeckSpec& spec) {
  std::vector<std::string> svgs;
  // The callback moves each SVG into the vector as it is handed over; the two numbers passed with
  // it are ignored.
  auto drawn = render_presentation_slides(make_deck(spec), nullptr, [&](std::string svg, std::uint64_t, std::uint64_t) {
    svgs.push_back(std::move(svg));
    return Status{};
  });
  // The error is read only on failure. The test goes on after it, with whatever slides were
  // delivered before.
  EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error());
  return svgs;
}

// The body of a one-slide deck's document after the two background rects.
inline std::string slide_body(const DeckSpec& spec) {
  auto svgs = draw_slides(spec);
  // Nothing was drawn and draw_slides has already recorded why, so indexing the first slide is
  // avoided.
  if (svgs.empty()) return "";
  const std::string& svg = svgs[0];
  auto defs_end = svg.find("</defs>");
  auto body = svg.substr(defs_end + 7);
  // Each pass cuts through the first "/>", which removes one self-closing rect:
  // "<rect/><rect/><g/></svg>" becomes "<g/></svg>".
  for (int i = 0; i < 2; ++i) body = body.substr(body.find("/>") + 2);
  // Puts the defs block back in front, from "<defs>" through the 7 characters of "</defs>", and
  // drops the 6 characters of the closing "</svg>". The document must therefore end exactly with
  // that tag.
  return svg.substr(0, defs_end + 7).substr(svg.find("<defs>")) + body.substr(0, body.size() - 6);
}

}  // namespace quorla::testing

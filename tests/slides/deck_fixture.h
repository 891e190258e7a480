// Test support of the slides tests: small presentations written part by part, with the usual chain
// slide -> layout -> master -> theme, zipped by Python's zipfile.
#pragma once

#include <string>
#include <vector>

#include "zip_fixture.h"

namespace quorla::testing {

inline constexpr const char* kNs =
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";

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
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:" + root + kNs + attributes + ">" + inner + "</p:" + root + ">";
}

inline std::string theme_xml(const std::string& accent1 = "4472C4", const std::string& extra_fmt = "") {
  return std::string("<a:theme") + kNs + R"( name="t"><a:themeElements><a:clrScheme name="c">)" +
         R"(<a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>)" +
         R"(<a:dk2><a:srgbClr val="44546A"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2>)" +
         R"(<a:accent1><a:srgbClr val=")" + accent1 + R"("/></a:accent1><a:hlink><a:srgbClr val="0563C1"/></a:hlink>)" +
         R"(</a:clrScheme><a:fontScheme name="f"><a:majorFont><a:latin typeface="Major Face"/><a:ea typeface=""/>)" +
         R"(</a:majorFont><a:minorFont><a:latin typeface="Minor Face"/><a:ea typeface="Minor EA"/></a:minorFont></a:fontScheme>)" +
         R"(<a:fmtScheme name="m">)" + extra_fmt + "</a:fmtScheme></a:themeElements></a:theme>";
}

struct DeckSpec {
  std::string size = R"(<p:sldSz cx="12192000" cy="6858000"/>)";
  std::vector<std::string> slides = {part_xml("sld", "<p:cSld><p:spTree/></p:cSld>")};
  std::vector<std::string> slide_ids;  // default: one sldId per slide, in order
  std::string layout = part_xml("sldLayout", "<p:cSld><p:spTree/></p:cSld>");
  std::string master = part_xml("sldMaster", R"(<p:cSld><p:spTree/></p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2"/>)");
  std::string theme = theme_xml();
  std::vector<ZipPart> extra;                 // more parts (pictures, ...)
  std::vector<std::vector<std::string>> slide_rels;  // more relationships of every slide
};

inline std::vector<ZipPart> deck_parts(const DeckSpec& spec) {
  std::vector<ZipPart> parts;
  parts.push_back({"[Content_Types].xml", R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"});
  parts.push_back({"_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}})});
  std::vector<std::vector<std::string>> presentation_rels;
  std::string ids;
  for (std::size_t i = 0; i < spec.slides.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    presentation_rels.push_back({"rIdS" + n, "slide", "slides/slide" + n + ".xml"});
    if (spec.slide_ids.empty()) ids += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rIdS)" + n + R"("/>)";
    parts.push_back({"ppt/slides/slide" + n + ".xml", spec.slides[i]});
    auto rels = spec.slide_rels;
    rels.push_back({"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"});
    parts.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels", relationships(rels)});
  }
  for (const auto& id : spec.slide_ids) ids += id;
  parts.push_back({"ppt/_rels/presentation.xml.rels", relationships(presentation_rels)});
  parts.push_back({"ppt/presentation.xml", part_xml("presentation", "<p:sldIdLst>" + ids + "</p:sldIdLst>" + spec.size)});
  parts.push_back({"ppt/slideLayouts/slideLayout1.xml", spec.layout});
  parts.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                   relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})});
  parts.push_back({"ppt/slideMasters/slideMaster1.xml", spec.master});
  parts.push_back({"ppt/slideMasters/_rels/slideMaster1.xml.rels", relationships({{"rId1", "theme", "../theme/theme1.xml"}})});
  parts.push_back({"ppt/theme/theme1.xml", spec.theme});
  for (const auto& p : spec.extra) parts.push_back(p);
  return parts;
}

inline std::vector<std::uint8_t> make_deck(const DeckSpec& spec) { return make_zip(deck_parts(spec)); }

}  // namespace quorla::testing

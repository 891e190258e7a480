// Fuzz target of the DOCX reader: the bytes as a whole package, and as the main document part of a
// small stored package built here (so the XML reaches the body reader past the zip CRC checks).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "doc/docx_reader.h"
#include "doc/picture_budget.h"
#include "stored_zip.h"
#include "tiny_png.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  reset_picture_budget();
  (void)read_docx(bytes);
  const std::string rels =
      "<Relationships><Relationship Id=\"rI\" Type=\"x/image\" Target=\"media/a.png\"/>"
      "<Relationship Id=\"rL\" Type=\"x/hyperlink\" Target=\"https://e.example/\" TargetMode=\"External\"/></Relationships>";
  const std::string styles =
      "<w:styles><w:style w:styleId=\"H\"><w:name w:val=\"heading 1\"/></w:style>"
      "<w:style w:styleId=\"C\"><w:name w:val=\"Source Code\"/><w:basedOn w:val=\"C\"/></w:style></w:styles>";
  const std::string numbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
      "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
  const std::string notes = "<w:footnotes><w:footnote w:id=\"1\"><w:p><w:r><w:t>n</w:t></w:r></w:p></w:footnote></w:footnotes>";
  static const std::string png = quorla_fuzz::tiny_png(1);
  const std::string package = quorla_fuzz::stored_zip({{"word/document.xml", std::string(bytes)},
                                          {"word/_rels/document.xml.rels", rels},
                                          {"word/styles.xml", styles},
                                          {"word/numbering.xml", numbering},
                                          {"word/footnotes.xml", notes},
                                          {"word/media/a.png", png}});
  (void)read_docx(package);
  reset_picture_budget();
  return 0;
}

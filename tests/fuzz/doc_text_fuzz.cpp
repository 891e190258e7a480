// Fuzz target of the document reading layer's text side: the bytes decoded, parsed as an XML tree
// and walked with every lookup, read as a relationships part, entity-decoded and sniffed as a picture.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "doc/package.h"
#include "doc/pictures.h"
#include "formats/char_refs.h"
#include "formats/text_decode.h"
#include "formats/xml_tree.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_text_bytes(bytes);
  if (auto tree = parse_xml_tree(text)) {
    std::vector<const DocXmlElement*> found;
    collect_elements_named(*tree, "p", found);
    find_descendant_element(*tree, "body");
    element_text(*tree);
    for (const auto* e : found) get_xml_attribute(*e, "w:val");
  }
  read_relationships(text);
  decode_html_entities(text);
  escape_xml_text(text);
  resolve_part_path("word/media", text);
  sniff_picture(std::span<const std::uint8_t>(data, size));
  if (size > 2) decode_code_page(bytes.substr(2), data[0] * 256 + data[1]);
  return 0;
}

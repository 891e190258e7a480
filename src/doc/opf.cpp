// Manifest items and metadata texts of an EPUB package document.
#include "doc/opf.h"

#include "formats/unicode.h"

namespace quorla {

std::vector<ManifestItem> collect_manifest_items(const DocXmlElement& manifest) {
  std::vector<ManifestItem> items;
  const auto attribute = [](const DocXmlElement& e, std::string_view name) {
    auto value = get_xml_attribute(e, name);
    return value ? std::string(*value) : std::string();
  };
  for (const auto& node : manifest.children) {
    const DocXmlElement* item = node.element();
    // A node that is no element gives null, so that test must come before the name is read; a
    // prefixed "opf:item" matches too.
    if (!item || element_local_name(*item) != "item") continue;
    // Nothing is checked here: items lacking an id or href, or repeating an id, are kept for the
    // caller to judge.
    items.push_back({attribute(*item, "id"), attribute(*item, "href"), attribute(*item, "media-type"),
                     attribute(*item, "properties")});
  }
  return items;
}

std::string trimmed_element_text(const DocXmlElement& element) {
  std::string text;
  collect_element_text(element, text);
  // Trimmed only once the text is gathered, so white space inside it stays: " A  B " gives "A  B".
  return std::string(trim_white_space(text));
}

}  // namespace quorla

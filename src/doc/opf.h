// What the EPUB reader and writer share of a package document: its manifest items and the trimmed
// text of a metadata element.
#pragma once

#include <string>
#include <vector>

#include "formats/xml_tree.h"

namespace quorla {

// One "item" of a manifest; an absent attribute reads as empty text.
struct ManifestItem {
  std::string id;
  std::string href;
  std::string media_type;
  std::string properties;
};

// The direct children of `manifest` named "item" (by local name), in document order.
std::vector<ManifestItem> collect_manifest_items(const DocXmlElement& manifest);

// The text of every descendant of `element`, white space trimmed at both ends.
std::string trimmed_element_text(const DocXmlElement& element);

}  // namespace quorla

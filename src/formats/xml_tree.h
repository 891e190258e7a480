// The document XML tree: one XML part (a DOCX part, a relationships part, an EPUB container or
// package document) held in memory as elements and texts, queried by local name. Our own
// tokenizer builds it: no namespace resolution (prefixes stay in the names), no document type
// processing and no entity expansion beyond the character reference table, at most 256 nested
// elements and a bounded number of nodes, so every walk over a tree is bounded and the tree's memory
// too. The HTML reader builds the same tree type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/borrowed.h"
#include "base/result.h"
#include "core/budgets.h"

namespace quorla {

struct DocXmlNode;

struct DocXmlElement {
  std::string name;  // as written, prefix included ("w:p")
  std::vector<std::pair<std::string, std::string>> attributes;  // in written order, values unescaped
  std::vector<DocXmlNode> children;
};

// A child: an element, or a text (never empty, never next to another text in a parsed tree).
struct DocXmlNode {
  std::variant<DocXmlElement, std::string> value;

  const DocXmlElement* element() const { return std::get_if<DocXmlElement>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
};

// The first top-level element of the text, with its subtree. Errors: "This document is too complex
// to read." (a start tag with kMaxXmlDepth elements open, or a tree of more than kXmlTreeNodes
// elements and texts; see core/budgets.h), "XML error at N: ..." (malformed markup, N a byte
// offset), "XML has no root element". `max_nodes`: the node budget (tests ask for less).
Result<DocXmlElement> parse_xml_tree(std::string_view text, std::uint64_t max_nodes = kXmlTreeNodes);

// The text after the last ":" of a name, or the whole name.
std::string_view split_qualified_name(std::string_view name);
template <OwningTemporary T>
void split_qualified_name(T&&) = delete;
inline std::string_view element_local_name(const DocXmlElement& element) { return split_qualified_name(element.name); }
void element_local_name(DocXmlElement&&) = delete;

// The first attribute named exactly `name`, else the first whose local name is `name`'s local name.
std::optional<std::string_view> get_xml_attribute(const DocXmlElement& element, std::string_view name);
void get_xml_attribute(DocXmlElement&&, std::string_view) = delete;

// The first element below `element` (itself excluded), depth first, with that local name.
const DocXmlElement* find_descendant_element(const DocXmlElement& element, std::string_view local_name);
// The first direct child element with that local name.
const DocXmlElement* first_child_element(const DocXmlElement& element, std::string_view local_name);
// Every element below `element` with that local name, in document order, nested matches included.
void collect_elements_named(const DocXmlElement& element, std::string_view local_name,
                            std::vector<const DocXmlElement*>& found);
// The texts of every text node below `element`, in document order.
void collect_element_text(const DocXmlElement& element, std::string& out);
std::string element_text(const DocXmlElement& element);

}  // namespace quorla

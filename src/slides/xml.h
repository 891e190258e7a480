// The XML vocabulary of the slides engine over pugixml: parsing a part (document type declarations
// refused), and the look-ups every drawing routine shares. Elements and attributes are matched by
// their local name, byte for byte; the namespace prefix is not compared, except where an attribute
// must carry one (r:id, r:embed). Namespace declarations (xmlns, xmlns:x) are not attributes here.
// Every look-up borrows from the parsed document and never copies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "base/result.h"

namespace quorla {

using XmlElement = pugi::xml_node;  // an element handle; a null handle is "none"
using XmlDocument = std::unique_ptr<pugi::xml_document>;

// The parsed XML parts of one presentation by part path (and the two extra keys "#tableStyles" and
// "#builtinTbl"). Documents stay where they are when the map grows.
using ParsedPartTable = std::unordered_map<std::string, XmlDocument>;

// Parses XML text. A document type declaration, a malformed document or one without an element
// fails with the reader's description of the fault.
Result<XmlDocument> parse_xml_text(std::string_view text);

// The root element of a parsed document (a null handle when there is none).
XmlElement xml_root_element(const pugi::xml_document& document);

// The local name of an element or attribute name: what follows the last ':'.
std::string_view xml_local_name(const char* qualified_name);
inline std::string_view xml_local_name(XmlElement node) { return xml_local_name(node.name()); }
bool is_element_named(XmlElement node, std::string_view local_name);

// The first child element with that local name; direct children only.
XmlElement find_child_element(XmlElement element, std::string_view name);

// Every child element with that local name, in document order.
std::vector<XmlElement> collect_child_elements(XmlElement element, std::string_view name);

// Every child element, in document order.
std::vector<XmlElement> collect_element_children(XmlElement element);

// The value of the first attribute with that local name (any namespace), or nothing.
std::optional<std::string_view> find_attribute(XmlElement element, std::string_view name);

// The value of the first attribute with that local name that carries a namespace prefix
// (r:id, r:embed, r:dm); unprefixed attributes of that name are passed over.
std::optional<std::string_view> find_namespaced_attribute(XmlElement element, std::string_view name);

// The first attribute of that local name read whole as a decimal number (no surrounding blanks);
// a later attribute of the same name is never consulted.
std::optional<double> read_number_attribute(XmlElement element, std::string_view name);

// The first attribute of that local name, trimmed and read as a decimal number.
std::optional<double> read_trimmed_number_attribute(XmlElement element, std::string_view name);

// Calls visit(node) for every node below `element` in document order (not the element itself),
// without recursion (a hostile part may nest deeply); stops when visit returns false.
template <class Visit>
void for_each_descendant(XmlElement element, Visit&& visit) {
  auto node = element.first_child();
  while (node) {
    if (!visit(node)) return;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) return;
    node = node.next_sibling();
  }
}

// A flag attribute: true only for exactly "true", "on" or "1".
bool read_flag_attribute(XmlElement element, std::string_view name);

// Appends the text of every text node below the element, in document order.
void append_descendant_text(XmlElement element, std::string& out);

// The ph element of a shape: under the first of nvSpPr, nvPicPr, nvGraphicFramePr, nvCxnSpPr,
// nvGrpSpPr (in that order) whose nvPr child has one; a container without it does not end the search.
XmlElement find_placeholder_element(XmlElement shape);

// An element that can carry a placeholder: sp, pic, cxnSp or graphicFrame (never grpSp).
bool is_shape_element(XmlElement node);

// False for a slide that is not among the parsed parts; otherwise only a root attribute "show" of
// exactly "0" hides it.
bool is_slide_shown(const ParsedPartTable& parts, std::string_view slide_path);

}  // namespace quorla

// The XML look-ups of the slides engine.
#include "slides/xml.h"

#include <cstring>

#include <fmt/format.h>

#include "slides/number.h"

namespace quorla {

namespace {

bool is_namespace_declaration(const char* name) {
  // The colon is part of the six characters compared, so a name such as "xmlnsfoo" is still an
  // ordinary attribute.
  return std::strcmp(name, "xmlns") == 0 || std::strncmp(name, "xmlns:", 6) == 0;
}

bool has_prefix(const char* name) { return std::strchr(name, ':') != nullptr; }

pugi::xml_attribute first_attribute_named(XmlElement element, std::string_view name) {
  if (element.type() != pugi::node_element) return {};
  for (auto attr : element.attributes()) {
    // Without this skip, xmlns:id would have the local name "id" and could be taken for the
    // attribute looked up.
    if (is_namespace_declaration(attr.name())) continue;
    if (xml_local_name(attr.name()) == name) return attr;
  }
  return {};
}

}  // namespace

Result<XmlDocument> parse_xml_text(std::string_view text) {
  // Held on the heap so that handles and string views into the document stay valid when the owning
  // pointer moves, for instance into the part table.
  auto document = std::make_unique<pugi::xml_document>();
  // White-space text is kept (a run of one space is text), the document type too, so it can be refused.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
  // load_buffer works on its own copy, so the caller's text need not outlive the call. The
  // encoding is fixed to UTF-8, not detected.
  auto parsed = document->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) return fail(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  for (auto node : document->children()) {
    // Checked after parsing, among the document's direct children, where the doctype option leaves
    // such a node.
    if (node.type() == pugi::node_doctype) return fail("document type declarations are not allowed");
  }
  if (!document->document_element()) return fail("no root element");
  return document;
}

XmlElement xml_root_element(const pugi::xml_document& document) { return document.document_element(); }

// The result is a view into the given name, so it lives only as long as that name: "a:rPr" gives
// its last three characters.
std::string_view xml_local_name(const char* qualified_name) {
  std::string_view name(qualified_name);
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_element_named(XmlElement node, std::string_view local_name) {
  return node.type() == pugi::node_element && xml_local_name(node.name()) == local_name;
}

// A null handle has no children and gives a null handle back, so look-ups can be nested without a
// check between them, as find_placeholder_element does.
XmlElement find_child_element(XmlElement element, std::string_view name) {
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (is_element_named(child, name)) return child;
  }
  return {};
}

std::vector<XmlElement> collect_child_elements(XmlElement element, std::string_view name) {
  std::vector<XmlElement> out;
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (is_element_named(child, name)) out.push_back(child);
  }
  return out;
}

std::vector<XmlElement> collect_element_children(XmlElement element) {
  std::vector<XmlElement> out;
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) out.push_back(child);
  }
  return out;
}

// An attribute with an empty value gives an empty view, which callers can tell from a missing one.
// The view points into the document and must not outlive it.
std::optional<std::string_view> find_attribute(XmlElement element, std::string_view name) {
  auto attr = first_attribute_named(element, name);
  if (!attr) return std::nullopt;
  return std::string_view(attr.value());
}

// Needed where both forms occur on one element: with id="7" r:id="rId2" this gives "rId2", while
// find_attribute gives "7".
std::optional<std::string_view> find_namespaced_attribute(XmlElement element, std::string_view name) {
  if (element.type() != pugi::node_element) return std::nullopt;
  for (auto attr : element.attributes()) {
    if (is_namespace_declaration(attr.name()) || !has_prefix(attr.name())) continue;
    if (xml_local_name(attr.name()) == name) return std::string_view(attr.value());
  }
  return std::nullopt;
}

std::optional<double> read_number_attribute(XmlElement element, std::string_view name) {
  auto value = find_attribute(element, name);
  if (!value) return std::nullopt;
  return parse_decimal(*value);
}

std::optional<double> read_trimmed_number_attribute(XmlElement element, std::string_view name) {
  auto value = find_attribute(element, name);
  if (!value) return std::nullopt;
  return parse_trimmed_decimal(*value);
}

void append_descendant_text(XmlElement element, std::string& out) {
  for_each_descendant(element, [&](XmlElement node) {
    // CDATA counts as text like ordinary character data. Pieces are joined with nothing between
    // them, so neighbouring paragraphs run together.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) out += node.value();
    return true;
  });
}

// A missing attribute and an explicit off both give false; use it only where nothing is inherited
// that the difference would matter for.
bool read_flag_attribute(XmlElement element, std::string_view name) {
  auto value = find_attribute(element, name);
  return value && (*value == "true" || *value == "on" || *value == "1");
}

XmlElement find_placeholder_element(XmlElement shape) {
  static constexpr std::string_view kContainers[] = {"nvSpPr", "nvPicPr", "nvGraphicFramePr", "nvCxnSpPr",
                                                     "nvGrpSpPr"};
  // The order of the table decides, not the order of the children in the shape.
  for (auto container_name : kContainers) {
    auto container = find_child_element(shape, container_name);
    if (!container) continue;
    // A container without nvPr gives a null handle to the outer look-up, which then finds nothing,
    // and the loop goes on to the next name.
    if (auto ph = find_child_element(find_child_element(container, "nvPr"), "ph")) return ph;
  }
  return {};
}

bool is_shape_element(XmlElement node) {
  if (node.type() != pugi::node_element) return false;
  auto name = xml_local_name(node.name());
  return name == "sp" || name == "pic" || name == "cxnSp" || name == "graphicFrame";
}

bool is_slide_shown(const ParsedPartTable& parts, std::string_view slide_path) {
  auto it = parts.find(std::string(slide_path));
  // An entry that holds no document counts as not shown, which also guards the dereference below.
  if (it == parts.end() || !it->second) return false;
  auto show = find_attribute(xml_root_element(*it->second), "show");
  return !show || *show != "0";
}

}  // namespace quorla

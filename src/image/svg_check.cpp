// The raw-text complexity scan, the entity expansion bound and the allow-list check of tool scenes.
#include "image/svg_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/text.h"

namespace quorla {
namespace {

// Refusals carry one of these sentences as the first line and the detail after a line break, so
// the same sentence appears whatever rule failed.
constexpr std::string_view kTooComplex = "This SVG is too complex to open.";
constexpr std::string_view kCheckNotBuilt = "The picture could not be built.";

// Namespaces are compared as exact strings, so a declaration that differs by even one character
// counts as a different namespace.
constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

constexpr std::array<std::string_view, 12> kPlainElements = {
    "svg", "g", "defs", "path", "rect", "line", "text", "tspan", "image", "circle", "ellipse", "clipPath"};

constexpr std::array<std::string_view, 13> kEffectElements = {
    "linearGradient", "radialGradient", "stop",     "filter",  "feGaussianBlur", "feOffset", "feColorMatrix",
    "feDropShadow",   "feComposite",    "feMergeNode", "feFlood", "feMerge",        "feBlend"};

// One list serves every element: an attribute listed here passes on any allowed element, whether
// or not it has a meaning there. Anything absent, such as style or class, makes the scene fail.
constexpr std::array<std::string_view, 71> kAttributes = {
    "id", "x", "y", "width", "height", "viewBox", "version", "href", "d", "cx", "cy", "r", "rx", "ry", "x1", "y1",
    "x2", "y2", "fill", "fill-opacity", "fill-rule", "opacity", "stroke", "stroke-width", "stroke-linecap",
    "stroke-linejoin", "stroke-opacity", "stroke-dasharray", "preserveAspectRatio", "transform", "clip-path",
    "clipPathUnits", "clip-rule", "font-family", "font-size", "font-weight", "font-style", "text-anchor",
    "dominant-baseline", "letter-spacing", "image-rendering", "offset", "stop-color", "stop-opacity",
    "gradientUnits", "gradientTransform", "spreadMethod", "fx", "fy", "fr", "filter", "filterUnits",
    "primitiveUnits", "stdDeviation", "dx", "dy", "flood-color", "flood-opacity", "in", "in2", "operator", "result",
    "mode", "type", "values", "k1", "k2", "k3", "k4", "edgeMode", "color-interpolation-filters"};

// Exact, case-sensitive match by linear search; the lists are short.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}


// End of a start tag: the first '>' after `from` that is outside a quoted value.
std::size_t find_tag_end(std::string_view text, std::size_t from) {
  // Holds the quote character that opened the current value, or 0 outside one. In <a t="x>y"> the
  // first '>' is passed over because quote is still '"', and the last one is returned. The other
  // kind of quote inside a value is plain text.
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// ---- entity expansion ----

constexpr std::uint64_t kExpansionLimit = kSvgMaxBytes;

// Bytes from 0x80 up count as name characters, so a name with multi-byte UTF-8 letters is read
// whole. The cast matters because isalnum is undefined for negative char values.
bool is_name_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == ':' || c == '-' || c == '.' || u >= 0x80;
}

// A character reference to "&" in an entity's literal becomes a live reference once the entity is
// declared (the XML rule), so those are turned back into "&" before the literal is measured.
std::string unescape_ampersands(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size();) {
    // Only references to '&' are rewritten: "&#38;b;" and "&#x26;b;" both become "&b;", which then
    // counts as a reference to b. Every other reference is copied unchanged, character by
    // character.
    if (literal.compare(i, 2, "&#") == 0) {
      const std::size_t semi = literal.find(';', i);
      if (semi != std::string_view::npos) {
        std::string_view digits = literal.substr(i + 2, semi - i - 2);
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
          base = 16;
          // from_chars takes no base prefix, so the x is dropped and the base passed instead.
          digits.remove_prefix(1);
        }
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        // Empty digits, trailing characters or a number too large for unsigned fail this test, and
        // the text falls through to the plain copy below.
        if (ec == std::errc() && end == digits.data() + digits.size() && value == '&') {
          out.push_back('&');
          i = semi + 1;
          continue;
        }
      }
    }
    out.push_back(literal[i++]);
  }
  return out;
}

// Calls fn(name) for every general entity reference "&name;" in the text (character references
// and predefined entities are left out).
template <class Fn>
void for_each_entity_reference(std::string_view text, Fn&& fn) {
  // The search resumes just after the '&', not after the name, so in "&a&b;" the broken first
  // reference does not hide the second.
  for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i + 1)) {
    std::size_t j = i + 1;
    while (j < text.size() && is_name_char(text[j])) ++j;
    // An empty name also covers character references, since '#' is not a name character.
    if (j == i + 1 || j >= text.size() || text[j] != ';') continue;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") continue;
    fn(name);
  }
}

struct EntityTable {
  std::map<std::string, std::string, std::less<>> literals;  // first declaration wins
  // Finished sizes are kept so that each entity is measured once. Without this, entities that
  // refer to each other several times per level would take exponentially many calls.
  std::map<std::string, std::uint64_t, std::less<>> sizes;
  // True while an entity's own expansion is being summed; meeting such a name again means it
  // refers to itself, directly or through others.
  std::map<std::string, bool, std::less<>> visiting;

  // Saturates just above the limit; a reference cycle counts as endless.
  std::uint64_t expanded_size(std::string_view name, int depth = 0) {
    auto known = sizes.find(name);
    if (known != sizes.end()) return known->second;
    auto lit = literals.find(name);
    if (lit == literals.end()) return 0;  // external or undeclared: the parser loads nothing for it
    // Returning one past the limit makes every entity on the cycle, and any body text that refers
    // to it, exceed the limit. The depth test bounds the recursion for long chains that have no
    // cycle.
    if (visiting[std::string(name)] || depth > 64) return kExpansionLimit + 1;
    visiting[std::string(name)] = true;
    // The literal counts in full, reference text included, so the result errs on the high side.
    // With a = "ha!" and b = "&a;&a;", a is 3 and b is 6 + 3 + 3 = 12, although b really expands
    // to 6 bytes.
    std::uint64_t total = lit->second.size();
    for_each_entity_reference(lit->second, [&](std::string_view ref) {
      // Capping after every reference keeps the sum from growing without bound, however many
      // references the literal holds.
      total = std::min<std::uint64_t>(kExpansionLimit + 1, total + expanded_size(ref, depth + 1));
    });
    visiting[std::string(name)] = false;
    sizes.emplace(std::string(name), total);
    return total;
  }
};

// Reads the entity declarations of the internal subset that starts after `open` (the '[');
// gives the offset just past the closing ']' (or the end of the text).
std::size_t read_internal_subset(std::string_view text, std::size_t open, EntityTable& table) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    // Only a ']' between declarations ends the subset. One inside a comment, a processing
    // instruction or a quoted value is jumped over by the branches below.
    if (c == ']') return i + 1;
    if (text.compare(i, 4, "<!--") == 0) {
      const std::size_t e = text.find("-->", i + 4);
      if (e == std::string_view::npos) return text.size();
      i = e + 3;
    } else if (text.compare(i, 2, "<?") == 0) {
      const std::size_t e = text.find("?>", i + 2);
      if (e == std::string_view::npos) return text.size();
      i = e + 2;
    } else if (text.compare(i, 8, "<!ENTITY") == 0) {
      const std::size_t end = find_tag_end(text, i + 8);
      const std::string_view decl = text.substr(i + 8, end == std::string_view::npos ? std::string_view::npos : end - i - 8);
      std::size_t k = 0;
      auto skip_space = [&] {
        while (k < decl.size() && is_ascii_space(decl[k])) ++k;
      };
      skip_space();
      // A '%' marks a parameter entity. Its declaration is stepped over but not stored, because
      // the table is looked up only for "&name;" references.
      const bool parameter = k < decl.size() && decl[k] == '%';
      if (parameter) {
        ++k;
        skip_space();
      }
      const std::size_t name_start = k;
      while (k < decl.size() && !is_ascii_space(decl[k]) && decl[k] != '"' && decl[k] != '\'') ++k;
      const std::string_view name = decl.substr(name_start, k - name_start);
      skip_space();
      // A quote must follow the name directly. An external entity has a keyword such as SYSTEM
      // there, so it is not stored and expanded_size gives 0 for it.
      if (!parameter && !name.empty() && k < decl.size() && (decl[k] == '"' || decl[k] == '\'')) {
        const std::size_t close = decl.find(decl[k], k + 1);
        const std::string_view literal = decl.substr(k + 1, close == std::string_view::npos ? std::string_view::npos : close - k - 1);
        // emplace leaves an existing entry alone, which keeps the first declaration of a name as
        // XML requires.
        table.literals.emplace(std::string(name), unescape_ampersands(literal));
      }
      if (end == std::string_view::npos) return text.size();
      i = end + 1;
    } else if (text.compare(i, 2, "<!") == 0) {
      const std::size_t end = find_tag_end(text, i + 2);
      if (end == std::string_view::npos) return text.size();
      i = end + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

// ---- scene check ----

struct Scope {
  // Maps a prefix to its namespace. The map owns its strings, and namespace_of returns views into
  // them, so a result must not outlive the scope it came from.
  std::map<std::string, std::string, std::less<>> prefixes;  // "" is the default namespace
};

struct QName {
  std::string_view prefix;
  std::string_view local;
};

// Splits at the first colon: "xlink:href" gives "xlink" and "href", while "href" gives an empty
// prefix.
QName split_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The whole text must be one finite number: "0.5" passes, "0.5px" and "" give nothing. The leading
// '+' is removed because from_chars does not accept it, and the isfinite test is needed because
// from_chars does accept "inf" and "nan".
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

class SceneWalker {
 public:
  // The flag widens the element list only; attributes are checked the same way with or without
  // effects.
  explicit SceneWalker(bool allow_effects) : allow_effects_(allow_effects) {}

  // Gives the detail of the first fault, or nothing.
  std::optional<std::string> walk(const pugi::xml_node& element, const Scope& parent) {
    // Each element works on its own copy, so namespaces declared here reach its children but not
    // its siblings or its parent.
    Scope scope = parent;
    // Declarations are gathered in a pass of their own because a prefix may be used by the
    // element's name, or by an attribute that stands before the declaration in the same tag.
    for (const pugi::xml_attribute& attr : element.attributes()) {
      const std::string_view name = attr.name();
      if (name == "xmlns") {
        scope.prefixes[""] = attr.value();
      } else if (name.substr(0, 6) == "xmlns:") {
        scope.prefixes[std::string(name.substr(6))] = attr.value();
      }
    }

    const QName qname = split_name(element.name());
    auto ns = namespace_of(qname.prefix, scope, true);
    if (!ns) return fmt::format("scene XML: unbound namespace prefix {}", qname.prefix);
    const bool allowed = contains(kPlainElements, qname.local) || (allow_effects_ && contains(kEffectElements, qname.local));
    // The namespace must match as well as the name. An svg element with no xmlns in scope has an
    // empty namespace and is refused even though "svg" is on the list.
    if (*ns != kSvgNs || !allowed) return fmt::format("element {} is not allowed", qname.local);

    for (const pugi::xml_attribute& attr : element.attributes()) {
      const std::string_view name = attr.name();
      if (name == "xmlns" || name.substr(0, 6) == "xmlns:") continue;
      if (auto fault = check_attribute(qname.local, attr, scope)) return fault;
    }

    for (const pugi::xml_node& child : element.children()) {
      switch (child.type()) {
        case pugi::node_element:
          // Recursion goes one level deeper per nested element. check_markup_scene runs
          // check_svg_complexity before the walk, which is what limits the stack use.
          if (auto fault = walk(child, scope)) return fault;
          break;
        case pugi::node_pi:
          return std::string("scene has a processing instruction");
        default:
          break;  // text, comments
      }
    }
    return std::nullopt;
  }

 private:
  // Elements take the default namespace when unprefixed, attributes none.
  static std::optional<std::string_view> namespace_of(std::string_view prefix, const Scope& scope, bool element) {
    // An empty result means "no namespace" and is valid; nullopt is kept for a prefix that was
    // never declared.
    if (prefix.empty()) {
      if (!element) return std::string_view();
      auto it = scope.prefixes.find("");
      return it == scope.prefixes.end() ? std::string_view() : std::string_view(it->second);
    }
    // XML binds this prefix by itself, so it works without a declaration.
    if (prefix == "xml") return kXmlNs;
    auto it = scope.prefixes.find(prefix);
    if (it == scope.prefixes.end()) return std::nullopt;
    return std::string_view(it->second);
  }

  std::optional<std::string> check_attribute(std::string_view element, const pugi::xml_attribute& attr,
                                             const Scope& scope) {
    const QName qname = split_name(attr.name());
    auto ns = namespace_of(qname.prefix, scope, false);
    if (!ns) return fmt::format("scene XML: unbound namespace prefix {}", qname.prefix);
    // Unprefixed names go through the list; prefixed ones pass only as href in the XLink namespace
    // or space in the XML one. The prefix text itself is free: q:href passes if q is bound to
    // XLink.
    const bool allowed = ns->empty() ? contains(kAttributes, qname.local)
                                     : (*ns == kXlinkNs && qname.local == "href") || (*ns == kXmlNs && qname.local == "space");
    if (!allowed) return fmt::format("attribute {} on {} is not allowed", qname.local, element);

    const std::string_view value = attr.value();
    if (qname.local == "href") {
      // Plain and XLink href both arrive here, since only the local name is compared. The value
      // must start with one of these two schemes, in lower case and with no space before it.
      const bool known_source = value.substr(0, 6) == "input:" || value.substr(0, 6) == "cache:";
      if (element != "image" || !known_source) return fmt::format("image source {} is not allowed", utf8_prefix(value, 80));
      return std::nullopt;
    }
    // The suffix covers opacity and its fill, stroke, stop and flood forms. "50%" is read as 50 /
    // 100 = 0.5 and passes; "1.2", "120%", an empty value and words such as "inherit" are refused.
    if (qname.local.size() >= 7 && ends_with(qname.local, "opacity")) {
      std::string_view number = trim_space(value);
      double scale = 1;
      if (!number.empty() && number.back() == '%') {
        number = trim_space(number.substr(0, number.size() - 1));
        scale = 100;
      }
      auto parsed = parse_decimal(number);
      if (!parsed || *parsed / scale < 0 || *parsed / scale > 1) {
        return fmt::format("{} {} is not a number from 0 to 1", qname.local, utf8_prefix(value, 20));
      }
    }
    // Applies to every attribute that gets this far, not just those that usually hold references.
    if (value.find("url(") != std::string_view::npos) {
      const std::string_view v = trim_space(value);
      bool local = v.size() >= 5 && v.substr(0, 5) == "url(#" && v.back() == ')';
      // The reference must be the entire value. "url(#a)" passes; "url(#a) red" fails because it
      // does not end in ')', and "url(#a) url(#b)" fails on its second '('.
      if (local) local = v.substr(5).find_first_of("(/:\\") == std::string_view::npos;
      if (!local) return fmt::format("reference {} is not allowed", utf8_prefix(value, 80));
    }
    return std::nullopt;
  }

  bool allow_effects_;
};

}  // namespace

// Counts tags in the raw text without building a tree, so it can run before a parser does. An
// unclosed construct ends the scan with success: passing says nothing about the text being well
// formed.
Status check_svg_complexity(std::string_view text) {
  if (text.size() > kSvgMaxBytes) return fail(fmt::format("{}\n{} bytes", kTooComplex, text.size()));
  std::size_t elements = 0, depth = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return {};
    const std::string_view rest = text.substr(lt);
    if (rest.substr(0, 4) == "<!--") {
      const std::size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return {};
      pos = end + 3;
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      const std::size_t end = text.find("]]>", lt + 9);
      if (end == std::string_view::npos) return {};
      pos = end + 3;
    } else if (rest.substr(0, 2) == "<?") {
      const std::size_t end = text.find("?>", lt + 2);
      if (end == std::string_view::npos) return {};
      pos = end + 2;
    } else if (rest.substr(0, 2) == "<!") {
      // Square brackets are balanced so that a '>' inside an internal subset does not end the
      // declaration. In <!DOCTYPE svg [<!ENTITY a "x">]> the first '>' is met at balance 1 and
      // skipped, the last at balance 0.
      long balance = 0;
      std::size_t i = lt + 2;
      for (; i < text.size(); ++i) {
        if (text[i] == '[') ++balance;
        else if (text[i] == ']') --balance;
        else if (text[i] == '>' && balance <= 0) break;
      }
      if (i >= text.size()) return {};
      pos = i + 1;
    } else if (rest.substr(0, 2) == "</") {
      // depth is unsigned, so a stray closing tag must not take it below zero.
      if (depth > 0) --depth;
      pos = lt + 2;
    } else {
      const std::size_t end = find_tag_end(text, lt + 1);
      const bool self_closing = end != std::string_view::npos && end > lt + 1 && text[end - 1] == '/';
      ++elements;
      // A self-closing tag counts as an element but adds no depth: <g><g/></g> gives 2 elements
      // and a greatest depth of 1.
      if (!self_closing) ++depth;
      // Reaching a limit exactly is allowed. The test comes before the unclosed-tag return, so a
      // last tag without its '>' is still counted.
      if (elements > kSvgMaxElements || depth > kSvgMaxDepth) {
        return fail(fmt::format("{}\ndepth {}, elements {}", kTooComplex, depth, elements));
      }
      if (end == std::string_view::npos) return {};
      pos = end + 1;
    }
  }
}

// Sums what the entity references after the internal subset would expand to, without expanding
// them. Text with no document type, no internal subset or no stored entity passes at once.
Status check_svg_entity_expansion(std::string_view text) {
  // The document type declaration can only come before the root element.
  std::size_t pos = 0;
  std::size_t doctype = std::string_view::npos;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return {};
    if (text.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return {};
      pos = end + 3;
    } else if (text.compare(lt, 2, "<?") == 0) {
      const std::size_t end = text.find("?>", lt + 2);
      if (end == std::string_view::npos) return {};
      pos = end + 2;
    } else if (text.compare(lt, 9, "<!DOCTYPE") == 0) {
      doctype = lt;
      break;
    } else {
      return {};  // the root element: no internal subset
    }
  }

  // The internal subset is the bracketed part, found past the quoted system and public ids.
  std::size_t i = doctype + 9;
  char quote = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '>') {
      break;
    }
  }
  // Stopping at '>' means the declaration has no internal subset, so it declares no entities here.
  if (i >= text.size() || text[i] != '[') return {};

  EntityTable table;
  // Counting starts past the ']', so an entity that is declared but never used from the body adds
  // nothing.
  const std::size_t body = read_internal_subset(text, i, table);
  if (table.literals.empty()) return {};

  // Only expansions are added, not the body's own length. With b measured as 12, a body holding
  // "&b;&b;" gives 24.
  std::uint64_t total = 0;
  for_each_entity_reference(text.substr(body), [&](std::string_view name) {
    total = std::min<std::uint64_t>(kExpansionLimit + 1, total + table.expanded_size(name));
  });
  if (total > kExpansionLimit) {
    return fail(fmt::format("{}\nentities expand to more than {} bytes", kTooComplex, kExpansionLimit));
  }
  return {};
}

Status check_markup_scene(std::string_view scene, bool allow_effects) {
  // Must stay ahead of load_buffer and the recursive walk, because both do work in proportion to
  // the size and nesting this call limits.
  if (auto complexity = check_svg_complexity(scene); !complexity) return complexity;
  auto built_fault = [](std::string_view detail) { return fail(fmt::format("{}\n{}", kCheckNotBuilt, detail)); };

  pugi::xml_document doc;
  // By default pugixml drops processing instructions and document types silently. These flags turn
  // them into nodes, so the loops below can refuse them. The <?xml ...?> declaration is still
  // dropped and therefore accepted.
  const unsigned options = pugi::parse_default | pugi::parse_pi | pugi::parse_doctype;
  const pugi::xml_parse_result parsed = doc.load_buffer(scene.data(), scene.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return built_fault(fmt::format("scene XML: {} at byte {}", parsed.description(), parsed.offset));
  }
  for (const pugi::xml_node& node : doc.children()) {
    if (node.type() == pugi::node_doctype) return built_fault("scene XML: document type declarations are not allowed");
  }

  const pugi::xml_node root = doc.document_element();
  // With no element at all, root is a null node whose name is empty, so that case ends here too. A
  // prefixed root such as s:svg passes this test, and the walk then checks its namespace.
  if (split_name(root.name()).local != "svg") return built_fault("scene root is not svg");

  SceneWalker walker(allow_effects);
  for (const pugi::xml_node& node : doc.children()) {
    if (node.type() == pugi::node_pi) return built_fault("scene has a processing instruction");
    if (node.type() != pugi::node_element) continue;
    // Each top-level element is walked, not just the first, and starts from an empty scope, so it
    // has to declare its own namespaces.
    if (auto fault = walker.walk(node, Scope{})) return built_fault(*fault);
  }
  return {};
}

}  // namespace quorla

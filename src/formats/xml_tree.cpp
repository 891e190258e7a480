// The XML tokenizer that builds the document tree in one pass over the text, and the lookups.
// Markup it cannot read is an error with its byte position; what it can step over (malformed
// attributes, unknown references, missing end tags at the end) it steps over.
#include "formats/xml_tree.h"

#include <charconv>

#include <fmt/format.h>

#include "core/budgets.h"
#include "formats/char_refs.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Turns XML text into an owned tree in one forward scan and answers name queries on the result.
// parse_xml_tree runs a TreeBuilder, whose loop sends each position to the text reader or the
// markup reader; both move the shared position forward and add to the innermost open element on a
// stack. An end tag moves the finished element into its parent, and the first element under a
// synthetic bottom entry becomes the result. The attribute and element lookups return views or
// pointers into that tree, so it must outlive them and stay unchanged.
constexpr const char* kTooComplex = "This document is too complex to read.";


bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_char(std::uint32_t c) {
  // The gaps matter: surrogates (0xD800 to 0xDFFF), 0xFFFE, 0xFFFF and most control codes fall
  // outside, so a numeric reference cannot put them into the tree.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The character of "#NNN" or "#xHHH" (lower-case x), or nothing when it names no valid character.
std::optional<char32_t> numeric_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  // "#x41" drops two characters and "#65" one, and both give "A". An upper-case "#X41" leaves
  // "X41" to be read as decimal, which fails below.
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // from_chars stops at the first character that is no digit, so the pointer test refuses "#12a";
  // a number too large for 32 bits arrives as an error code.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || !is_xml_char(value)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Whether a new node was made (text joins a text node that is already last).
bool append_text(DocXmlElement& element, std::string_view text) {
  // Empty text adds no node, which keeps the rule that a text node has content.
  if (text.empty()) return false;
  if (!element.children.empty()) {
    // Joining keeps two texts from standing side by side: "a<!--x-->b" gives one node "ab", and it
    // costs one node of the budget.
    if (auto* last = std::get_if<std::string>(&element.children.back().value)) {
      last->append(text);
      return false;
    }
  }
  element.children.push_back(DocXmlNode{std::string(text)});
  return true;
}

// An attribute value as XML normalises it for an undeclared type; kept exactly as written when it
// holds a reference other than the five predefined ones and character references, or a malformed one.
std::string attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      // Every early return hands back the whole raw value, dropping what was decoded so far:
      // "&lt;&foo;" stays as those nine characters instead of becoming a mix of decoded and raw
      // text.
      if (semi == std::string_view::npos) return std::string(raw);
      const std::string_view name = raw.substr(i + 1, semi - i - 1);
      std::optional<char32_t> ch;
      if (name == "lt") ch = '<';
      else if (name == "gt") ch = '>';
      else if (name == "amp") ch = '&';
      else if (name == "apos") ch = '\'';
      else if (name == "quot") ch = '"';
      else ch = numeric_reference(name);
      if (!ch) return std::string(raw);
      // A decoded character goes straight to the output, so "&#10;" stays a line feed while a
      // literal line feed becomes a space.
      append_utf8(out, *ch);
      i = semi;
    } else if (c == '\r') {
      out += ' ';
      // A carriage return with its line feed counts as one line end and gives one space, not two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Attributes of a start tag's body (what follows the name, without the closing "/" or ">").
void read_attributes(std::string_view body, DocXmlElement& element) {
  std::size_t i = 0;
  // Each round reads one name and value or steps over one malformed piece, and moves forward at
  // least one character, so the loop ends. Repeated names are all stored, in written order.
  for (;;) {
    while (i < body.size() && is_xml_space(body[i])) ++i;
    if (i >= body.size()) return;
    const std::size_t name_start = i;
    while (i < body.size() && !is_xml_space(body[i]) && body[i] != '=') ++i;
    if (i == name_start) {
      ++i;  // a stray "=": step over it
      continue;
    }
    const std::string_view name = body.substr(name_start, i - name_start);
    while (i < body.size() && is_xml_space(body[i])) ++i;
    // The index already stands on the next name, so in `checked a="1"` the next round still reads
    // a.
    if (i >= body.size() || body[i] != '=') continue;  // a name without "=": skipped
    ++i;
    while (i < body.size() && is_xml_space(body[i])) ++i;
    if (i >= body.size()) return;
    const char quote = body[i];
    if (quote != '"' && quote != '\'') {
      while (i < body.size() && !is_xml_space(body[i])) ++i;  // a value without quotes: skipped
      continue;
    }
    const std::size_t close = body.find(quote, i + 1);
    if (close == std::string_view::npos) return;  // an unterminated value ends the list
    element.attributes.emplace_back(std::string(name), attribute_value(body.substr(i + 1, close - i - 1)));
    // No blank is required after the closing quote: `a="1"b="2"` gives two attributes.
    i = close + 1;
  }
}

// One-shot parser state: the text, the position of the next unread byte, the stack of open
// elements and the node count. Elements are built on the stack by value and moved into their
// parents on closing, so no pointer into an open element may be kept across a push or a pop.
class TreeBuilder {
 public:
  // The synthetic bottom element gives top-level text and elements a parent, so the stack is never
  // empty while parsing runs.
  TreeBuilder(std::string_view text, std::uint64_t max_nodes) : s_(text), max_nodes_(max_nodes) { stack_.emplace_back(); }

  Result<DocXmlElement> build() {
    while (pos_ < s_.size()) {
      // The character at the position picks the reader, and each reader that succeeds has moved
      // past at least one character.
      Status step = s_[pos_] == '<' ? markup() : text();
      if (!step) return step.take_error();
    }
    while (stack_.size() > 1) close_top();
    // Everything at the top level has been parsed by now, so an error after the root element still
    // fails the call, and later top-level elements are dropped here.
    for (auto& child : stack_[0].children)
      if (auto* element = std::get_if<DocXmlElement>(&child.value)) return std::move(*element);
    return fail("XML has no root element");
  }

 private:
  Error error_at(std::size_t at, std::string_view what) const { return fail(fmt::format("XML error at {}: {}", at, what)); }

  // Every element and text node counts towards the tree's nodes.
  Status count_node() {
    // Text outside the root counts too: a line feed between the XML declaration and the root takes
    // one node.
    if (++nodes_ > max_nodes_) return fail(kTooComplex);
    return {};
  }
  Status add_text(std::string_view text) {
    if (append_text(stack_.back(), text)) return count_node();
    return {};
  }

  void close_top() {
    // The element is moved out before the pop destroys its slot; only then is the back of the
    // stack the parent. Needs at least two stack entries.
    DocXmlElement done = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().children.push_back(DocXmlNode{std::move(done)});
  }

  Status text() {
    // A "<" always ends the text, so the scans for a reference below cannot run into the next tag.
    const std::size_t end = std::min(s_.find('<', pos_), s_.size());
    std::string piece;
    std::size_t i = pos_;
    while (i < end) {
      const char c = s_[i];
      if (c == '&') {
        std::size_t j = i + 1;
        while (j < end && s_[j] != ';' && s_[j] != '&' && !is_xml_space(s_[j])) ++j;
        // This also refuses "&;", so the name is not empty when its first character is looked at
        // below. The error gives the position of the "&".
        if (j >= end || s_[j] != ';' || j == i + 1) return error_at(i, "a reference without its closing \";\"");
        const std::string_view name = s_.substr(i + 1, j - i - 1);
        const auto ch = name[0] == '#' ? numeric_reference(name) : lookup_html_entity(name);
        if (ch) append_utf8(piece, *ch);  // an unknown name leaves nothing
        i = j + 1;
      } else if (c == '\r') {
        piece += '\n';
        // Both "\r\n" and a lone "\r" become one "\n"; the step of two keeps the pair from giving
        // two line ends.
        i += (i + 1 < end && s_[i + 1] == '\n') ? 2 : 1;
      } else {
        // Plain characters are copied as one run up to the next "&" or "\r", instead of one by
        // one.
        const std::size_t run = s_.substr(i, end - i).find_first_of("&\r");
        const std::size_t next = run == std::string_view::npos ? end : i + run;
        piece.append(s_.substr(i, next - i));
        i = next;
      }
    }
    pos_ = end;
    // The piece can be empty, for instance when the text was a single unknown reference; then no
    // node is made or counted.
    return add_text(piece);
  }

  // The search starts behind the opening characters, so the "-->" inside "<!-->" does not close
  // that comment. A failure reports where the markup began.
  Status skip_past(std::string_view terminator, std::size_t from, std::string_view what) {
    const std::size_t at = s_.find(terminator, from);
    if (at == std::string_view::npos) return error_at(pos_, what);
    pos_ = at + terminator.size();
    return {};
  }

  // The order matters: the general "<!" test must follow comments, CDATA and DOCTYPE, which start
  // with the same two characters.
  Status markup() {
    const std::string_view rest = s_.substr(pos_);
    if (rest.starts_with("<!--")) return skip_past("-->", pos_ + 4, "a comment without its end");
    if (rest.starts_with("<?")) return skip_past("?>", pos_ + 2, "a processing instruction without its end");
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = s_.find("]]>", pos_ + 9);
      if (end == std::string_view::npos) return error_at(pos_, "a CDATA section without its end");
      const std::string_view content = s_.substr(pos_ + 9, end - pos_ - 9);
      pos_ = end + 3;
      // CDATA content goes in without decoding, so "&lt;" stays four characters, and it joins a
      // text before or after it.
      return add_text(content);
    }
    if (rest.starts_with("<!DOCTYPE")) return doctype();
    if (rest.starts_with("<!")) return error_at(pos_, "unknown markup after \"<!\"");
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  // A document type declaration is stepped over whole, its internal subset included.
  Status doctype() {
    int brackets = 0;
    char quote = 0;
    for (std::size_t i = pos_ + 9; i < s_.size(); ++i) {
      const char c = s_[i];
      // Inside quotes only the matching quote counts, so a ">" or "]" in a literal changes
      // nothing.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        pos_ = i + 1;
        return {};
      }
    }
    return error_at(pos_, "a document type declaration without its end");
  }

  Status end_tag() {
    const std::size_t gt = s_.find('>', pos_ + 2);
    if (gt == std::string_view::npos) return error_at(pos_, "an end tag without \">\"");
    std::string_view name = s_.substr(pos_ + 2, gt - pos_ - 2);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    // This must come before the name test: the synthetic bottom element has an empty name, so
    // "</>" would match it and close_top would pop the last entry.
    if (stack_.size() == 1) return error_at(pos_, fmt::format("the end tag </{}> closes nothing", name));
    // Names are compared byte for byte with their prefix, so "</a:p>" does not close "<b:p>".
    if (name != stack_.back().name)
      return error_at(pos_, fmt::format("the end tag </{}> does not match <{}>", name, stack_.back().name));
    close_top();
    pos_ = gt + 1;
    return {};
  }

  Status start_tag() {
    const std::size_t name_start = pos_ + 1;
    std::size_t i = name_start;
    while (i < s_.size() && !is_xml_space(s_[i]) && s_[i] != '>' && s_[i] != '/') ++i;
    if (i == name_start) return error_at(pos_, "a \"<\" that starts no tag");
    const std::string_view name = s_.substr(name_start, i - name_start);
    // The tag ends at the first ">" outside quotes; with a quote left open, at the first ">".
    std::size_t gt = std::string_view::npos;
    char quote = 0;
    for (std::size_t k = i; k < s_.size(); ++k) {
      const char c = s_[k];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        gt = k;
        break;
      }
    }
    // Reached when no ">" lies outside quotes up to the end of the text. For `<a b='1>text` the
    // tag then ends after "1", and read_attributes drops the unterminated value.
    if (gt == std::string_view::npos) gt = s_.find('>', i);
    if (gt == std::string_view::npos) return error_at(pos_, "a start tag without \">\"");
    std::string_view body = s_.substr(i, gt - i);
    const bool self_closing = !body.empty() && body.back() == '/';
    if (self_closing) body.remove_suffix(1);
    // The stack holds the synthetic element as well, so its size exceeds kMaxXmlDepth once that
    // many real elements are open. This bounds the recursion of the lookups below.
    if (!self_closing && stack_.size() > kMaxXmlDepth) return fail(kTooComplex);
    // Counting comes before the element is built, so a tag over the budget costs no attribute
    // copies.
    if (auto counted = count_node(); !counted) return counted;
    DocXmlElement element;
    element.name = std::string(name);
    read_attributes(body, element);
    // A self-closing element is complete at once and skips the stack; any other waits there for
    // its end tag or for the end of the text.
    if (self_closing) stack_.back().children.push_back(DocXmlNode{std::move(element)});
    else stack_.push_back(std::move(element));
    pos_ = gt + 1;
    return {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<DocXmlElement> stack_;  // the bottom one is synthetic and never part of the result
  std::uint64_t max_nodes_;
  std::uint64_t nodes_ = 0;
};

}  // namespace

Result<DocXmlElement> parse_xml_tree(std::string_view text, std::uint64_t max_nodes) {
  return TreeBuilder(text, max_nodes).build();
}

std::string_view split_qualified_name(std::string_view name) {
  // The last colon decides: "a:b:c" gives "c", and "w:" gives an empty name. The result is a view
  // into the argument.
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> get_xml_attribute(const DocXmlElement& element, std::string_view name) {
  // The exact pass must finish first: with attributes "w:id" and "id", asking for "id" gives the
  // second, although the first has the same local name.
  for (const auto& [key, value] : element.attributes)
    if (key == name) return std::string_view(value);
  const std::string_view local = split_qualified_name(name);
  for (const auto& [key, value] : element.attributes)
    if (split_qualified_name(key) == local) return std::string_view(value);
  return std::nullopt;
}

const DocXmlElement* find_descendant_element(const DocXmlElement& element, std::string_view local_name) {
  for (const auto& child : element.children) {
    const DocXmlElement* e = child.element();
    if (!e) continue;
    // The element is tested before its children, so an outer match wins over one nested in it.
    if (element_local_name(*e) == local_name) return e;
    if (const DocXmlElement* found = find_descendant_element(*e, local_name)) return found;
  }
  return nullptr;
}

const DocXmlElement* first_child_element(const DocXmlElement& element, std::string_view local_name) {
  for (const auto& child : element.children)
    if (const DocXmlElement* e = child.element(); e && element_local_name(*e) == local_name) return e;
  return nullptr;
}

void collect_elements_named(const DocXmlElement& element, std::string_view local_name,
                            std::vector<const DocXmlElement*>& found) {
  for (const auto& child : element.children) {
    const DocXmlElement* e = child.element();
    if (!e) continue;
    // Matches are added to what the vector already holds. The pointers lead into the tree's own
    // vectors, so changing the tree can leave them dangling.
    if (element_local_name(*e) == local_name) found.push_back(e);
    collect_elements_named(*e, local_name, found);
  }
}

void collect_element_text(const DocXmlElement& element, std::string& out) {
  for (const auto& child : element.children) {
    // A child that is no text must be an element, as the variant has just these two, so the
    // dereference below is valid. Nothing is put between texts: "<p>a</p><p>b</p>" gives "ab".
    if (const std::string* t = child.text()) out += *t;
    else collect_element_text(*child.element(), out);
  }
}

std::string element_text(const DocXmlElement& element) {
  std::string out;
  collect_element_text(element, out);
  return out;
}

}  // namespace quorla

// HTML bytes to text and text to a tree. The tag parser scans once; a raw-text element's end is
// searched for without regard to letter case in place, so many scripts stay linear.
#include <algorithm>
#include <array>
#include <charconv>

#include "base/path_text.h"
#include "doc/html_reader.h"
#include "formats/char_refs.h"
#include "formats/text_decode.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
bool in(std::string_view name, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Start tags of these become leaves and are never opened, so a missing end tag cannot swallow what
// follows.
constexpr std::array<std::string_view, 18> kVoid = {"area",  "base", "basefont", "br",   "col",    "embed",
                                                    "frame", "hr",   "image",    "img",  "input",  "keygen",
                                                    "link",  "meta", "param",    "source", "track", "wbr"};
// The content of these is skipped up to the matching end tag instead of being parsed, so a "<"
// inside a script is not taken for a tag. Unless self-closed they leave no node in the tree; of
// their text, only a title's is kept.
constexpr std::array<std::string_view, 7> kRawText = {"script", "style", "title", "textarea", "xmp", "noembed", "noframes"};
constexpr std::array<std::string_view, 31> kClosesP = {
    "address", "article", "aside", "blockquote", "div", "dl",  "fieldset", "footer", "form",    "h1",     "h2",
    "h3",      "h4",      "h5",    "h6",         "header", "hr", "main",    "nav",    "ol",      "p",      "pre",
    "section", "table",   "ul",    "figure",     "details", "figcaption", "li", "dd", "dt"};
// The outward search for an open "p" ends at these, so a block inside a table cell does not close
// a paragraph that lies outside the table.
constexpr std::array<std::string_view, 12> kPStop = {"td",     "th",      "li",      "dd",      "dt",      "div",
                                                     "table",  "button",  "caption", "section", "article", "blockquote"};

// Expects the name in lower case, as decode_html_bytes passes it. An unknown or empty name gives
// 1252.
int code_page_of_charset(std::string_view name) {
  if (name == "gbk" || name == "gb2312" || name == "gb18030") return 936;
  if (name == "utf8" || name == "utf-8") return 65001;
  if (name == "sjis" || name == "shift_jis" || name == "shift-jis" || name == "windows-31j") return 932;
  if (name == "big5") return 950;
  if (name == "euc-kr" || name == "ks_c_5601-1987") return 949;
  if (name == "koi8-r") return 20866;
  if (name == "iso-8859-2") return 28592;
  if (name == "iso-8859-5") return 28595;
  if (name == "iso-8859-7") return 28597;
  if (name.size() >= 11 && name.starts_with("windows-125")) {
    // Cuts off "windows-", so "windows-1251" gives 1251. Anything left over after the digits makes
    // the name count as unknown.
    const std::string_view digits = name.substr(8);
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) return static_cast<int>(v);
    return 1252;
  }
  return 1252;
}

class HtmlParser {
 public:
  explicit HtmlParser(std::string_view text) : s_(text) {
    // The root sits at index 0 and is never popped. The searches below stop at index 1, which
    // leaves 0 free to mean "nothing found".
    stack_.push_back(DocXmlElement{"#doc", {}, {}});
  }

  HtmlTree run() {
    while (pos_ < s_.size()) {
      // Plain text is not copied while scanning. It builds up between text_start_ and the next
      // real markup, and each markup branch flushes it first, so that it lands in the element open
      // at that point.
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) {
        pos_ = s_.size();
        break;
      }
      const std::string_view rest = s_.substr(lt);
      // Comments and CDATA must be tested before the general "<!" branch, which would end them at
      // the first ">" inside them. Left unclosed, either one takes the rest of the input.
      if (rest.starts_with("<!--")) {
        flush(lt);
        const std::size_t end = s_.find("-->", lt + 4);
        resume(end == std::string_view::npos ? s_.size() : end + 3);
      } else if (rest.starts_with("<![CDATA[")) {
        flush(lt);
        const std::size_t end = s_.find("]]>", lt + 9);
        const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
        // CDATA text goes in as written, without decoding entities: "&amp;" keeps its five
        // characters. Text that follows directly is appended to this node by flush().
        stack_.back().children.push_back(DocXmlNode{std::string(s_.substr(lt + 9, stop - lt - 9))});
        resume(end == std::string_view::npos ? s_.size() : end + 3);
      } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
        flush(lt);
        const std::size_t gt = s_.find('>', lt);
        resume(gt == std::string_view::npos ? s_.size() : gt + 1);
      } else if (rest.size() >= 3 && rest[1] == '/' && is_ascii_letter(rest[2])) {
        // A letter has to follow "</", so "</3" ends up in the last branch and stays text.
        flush(lt);
        tag(lt + 2, true);
      } else if (rest.size() >= 2 && is_ascii_letter(rest[1])) {
        flush(lt);
        tag(lt + 1, false);
      } else {
        pos_ = lt + 1;  // a "<" that starts nothing stays text
      }
    }
    // The trailing text belongs to the innermost open element, so it has to be flushed before the
    // open elements are popped into their parents.
    flush(s_.size());
    while (stack_.size() > 1) pop();
    return {std::move(stack_.front()), std::move(title_)};
  }

 private:
  // Moving both positions is what drops the markup just read. Moving pos_ alone, as run() does for
  // a stray "<", keeps the characters as pending text.
  void resume(std::size_t at) { pos_ = text_start_ = at; }

  // Puts the pending text up to `end` into the innermost open element. Text that directly follows
  // a text node is joined to it, so "a<!-- x -->b" gives the one node "ab".
  void flush(std::size_t end) {
    if (end <= text_start_) return;
    const std::string text = decode_html_entities(s_.substr(text_start_, end - text_start_));
    text_start_ = end;
    if (text.empty()) return;
    auto& children = stack_.back().children;
    if (!children.empty())
      if (auto* last = std::get_if<std::string>(&children.back().value)) {
        last->append(text);
        return;
      }
    children.push_back(DocXmlNode{text});
  }

  // An element reaches its parent's children only here, once its own content is complete. The
  // stack must hold something above the root.
  void pop() {
    DocXmlElement done = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().children.push_back(DocXmlNode{std::move(done)});
  }
  // Closes the element at `index` and everything open inside it. The index must be at least 1, or
  // the root would be popped too.
  void close_at(std::size_t index) {
    while (stack_.size() > index) pop();
  }
  // The stack index of the nearest open element among `names`, searching outwards and stopping at
  // one of `stops`; 0 when none.
  template <class Names, class Stops>
  std::size_t find_open(const Names& names, const Stops& stops) const {
    // Visits the last index down to 1: with three entries, 2 and then 1. A name is tried before
    // the stops, so an element listed in both counts as found.
    for (std::size_t i = stack_.size(); i-- > 1;) {
      const std::string& n = stack_[i].name;
      if (std::find(std::begin(names), std::end(names), n) != std::end(names)) return i;
      if (std::find(std::begin(stops), std::end(stops), n) != std::end(stops)) return 0;
    }
    return 0;
  }
  template <class Names, class Stops>
  void close_open(const Names& names, const Stops& stops) {
    if (std::size_t i = find_open(names, stops)) close_at(i);
  }

  // Closes what the new start tag ends without an end tag, and so must run before the new element
  // is pushed. In "<li>a<li>b" the second "li" closes the first; in "<li>a<ul><li>b" the search
  // meets "ul" first and the outer item stays open.
  void implied_end_tags(const std::string& name) {
    if (in(name, kClosesP)) {
      for (std::size_t i = stack_.size(); i-- > 1;) {
        if (in(stack_[i].name, kPStop)) break;
        if (stack_[i].name == "p") {
          close_at(i);
          break;
        }
      }
    }
    using L = std::initializer_list<std::string_view>;
    if (name == "thead" || name == "tbody" || name == "tfoot") close_open(L{"tr", "thead", "tbody", "tfoot"}, L{"table"});
    else if (name == "li") close_open(L{"li"}, L{"table", "menu", "ul", "ol"});
    else if (name == "dt" || name == "dd") close_open(L{"dt", "dd"}, L{"table", "dl"});
    else if (name == "tr") close_open(L{"tr"}, L{"table", "thead", "tbody", "tfoot"});
    else if (name == "td" || name == "th") close_open(L{"td", "th"}, L{"table", "tr"});
    else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
      close_open(L{"h1", "h2", "h3", "h4", "h5", "h6"}, L{"body", "div", "td", "th", "li"});
  }

  // Reads a tag from the first letter of its name; leaves the position after it.
  void tag(std::size_t name_start, bool end_tag) {
    std::size_t i = name_start;
    while (i < s_.size() && !is_html_space(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    std::string name(s_.substr(name_start, i - name_start));
    for (char& c : name) c = lower(c);
    std::vector<std::pair<std::string, std::string>> attributes;
    bool self_closing = false;
    for (;;) {
      while (i < s_.size() && is_html_space(s_[i])) ++i;
      if (i >= s_.size()) break;
      if (s_[i] == '/') {
        // Only "/>" marks the tag as self-closing; a slash anywhere else between attributes is
        // skipped.
        if (i + 1 < s_.size() && s_[i + 1] == '>') {
          self_closing = true;
          i += 2;
          break;
        }
        ++i;
        continue;
      }
      if (s_[i] == '>') {
        ++i;
        break;
      }
      const std::size_t a = i;
      while (i < s_.size() && !is_html_space(s_[i]) && s_[i] != '=' && s_[i] != '>' &&
             !(s_[i] == '/' && i + 1 < s_.size() && s_[i + 1] == '>'))
        ++i;
      std::string attr(s_.substr(a, i - a));
      for (char& c : attr) c = lower(c);
      while (i < s_.size() && is_html_space(s_[i])) ++i;
      std::string value;
      if (i < s_.size() && s_[i] == '=') {
        ++i;
        while (i < s_.size() && is_html_space(s_[i])) ++i;
        if (i < s_.size() && (s_[i] == '"' || s_[i] == '\'')) {
          // A quoted value may contain ">" and line breaks. Without a closing quote it runs to the
          // end of the input, and the tag is still delivered.
          const std::size_t close = s_.find(s_[i], i + 1);
          const std::size_t end = close == std::string_view::npos ? s_.size() : close;
          value = decode_html_entities(s_.substr(i + 1, end - i - 1));
          i = close == std::string_view::npos ? s_.size() : close + 1;
        } else {
          // A slash belongs to an unquoted value, so "<a href=x/>" has the value "x/" and is not
          // self-closing.
          const std::size_t v = i;
          while (i < s_.size() && !is_html_space(s_[i]) && s_[i] != '>') ++i;
          value = decode_html_entities(s_.substr(v, i - v));
        }
      }
      if (attr.empty()) {
        if (i < s_.size()) ++i;  // a stray "=" and its value are dropped, one more character with them
        continue;
      }
      attributes.emplace_back(std::move(attr), std::move(value));
    }
    // Must come before start(), which takes pos_ as the beginning of a raw-text element's content.
    resume(i);
    if (end_tag) return end(name);
    start(std::move(name), std::move(attributes), self_closing);
  }

  // Closes the nearest open element of that name together with everything inside it. An end tag
  // that matches nothing is ignored, except "</br>", which counts as a line break.
  void end(const std::string& name) {
    if (name == "br") {
      stack_.back().children.push_back(DocXmlNode{DocXmlElement{"br", {}, {}}});
      return;
    }
    for (std::size_t i = stack_.size(); i-- > 1;)
      if (stack_[i].name == name) {
        close_at(i);
        return;
      }
  }

  // The end of a raw-text element's content: the next "</name" in any letter case.
  std::size_t raw_text_end(std::size_t from, std::string_view name) const {
    for (std::size_t at = s_.find("</", from); at != std::string_view::npos; at = s_.find("</", at + 2)) {
      // Later matches lie even closer to the end, so once the name no longer fits the search is
      // over.
      if (at + 2 + name.size() > s_.size()) return std::string_view::npos;
      bool same = true;
      // Only the text is lowered; `name` must already be in lower case, as tag() leaves it.
      for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(s_[at + 2 + k]) == name[k];
      if (same) return at;
    }
    return std::string_view::npos;
  }

  void start(std::string name, std::vector<std::pair<std::string, std::string>> attributes, bool self_closing) {
    if (in(name, kRawText) && !self_closing) {
      const std::size_t content = pos_;
      const std::size_t close = raw_text_end(content, name);
      const std::size_t content_end = close == std::string_view::npos ? s_.size() : close;
      // The first title with visible text wins: a blank one leaves title_ unset, so a later one
      // can still fill it.
      if (name == "title" && !title_) {
        const std::string decoded = decode_html_entities(s_.substr(content, content_end - content));
        std::string joined;
        std::size_t p = 0;
        while (p < decoded.size()) {
          std::size_t q = p;
          const char32_t c = next_code_point(decoded, q);
          // A run of white space becomes one space and none is kept at either end: "  A \n B "
          // gives "A B". Other characters are copied as their original bytes.
          if (is_white_space(c)) {
            if (!joined.empty() && joined.back() != ' ') joined += ' ';
          } else {
            joined.append(decoded, p, q - p);
          }
          p = q;
        }
        if (!joined.empty() && joined.back() == ' ') joined.pop_back();
        if (!joined.empty()) title_ = std::move(joined);
      }
      // Skips the end tag through its ">". With no end tag, or no ">" after it, the rest of the
      // input is used up.
      const std::size_t gt = close == std::string_view::npos ? std::string_view::npos : s_.find('>', close);
      resume(gt == std::string_view::npos ? s_.size() : gt + 1);
      return;
    }
    // Worked out here because `name` is moved into the element below.
    const bool leaf = self_closing || in(name, kVoid);
    implied_end_tags(name);
    DocXmlElement element{std::move(name), std::move(attributes), {}};
    // At the limit, which counts the root, an element is still added but not opened, so its
    // content goes to the innermost open element. This bounds the depth of the tree, on which
    // find_body_element recurses without a check of its own.
    if (leaf || stack_.size() >= kMaxHtmlOpenElements) stack_.back().children.push_back(DocXmlNode{std::move(element)});
    else stack_.push_back(std::move(element));
  }

  // A view: the text must outlive the parser.
  std::string_view s_;
  // Where the search for the next "<" goes on; it may run ahead of text_start_ when a "<" turned
  // out to be text.
  std::size_t pos_ = 0;
  // Start of the text that is not in the tree yet.
  std::size_t text_start_ = 0;
  // The open elements, outermost first, held by value. Each one is moved into its parent when it
  // closes.
  std::vector<DocXmlElement> stack_;
  std::optional<std::string> title_;
};

}  // namespace

// The result points into `text` and is empty when the first character does not fit.
std::string_view take_alphanumeric_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (is_ascii_letter(text[n]) || (text[n] >= '0' && text[n] <= '9') || text[n] == '-' || text[n] == '_'))
    ++n;
  return text.substr(0, n);
}

std::string decode_html_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    return decode_text_bytes(bytes);
  // Valid UTF-8 wins over a declared charset; a plain ASCII page ends here as well.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // Only the first 4096 bytes are searched for a declaration. Lowering them makes the search
  // ignore letter case and gives code_page_of_charset the form it compares with.
  const std::string head = ascii_lower(lossy_utf8(bytes.substr(0, 4096)));
  int code_page = 1252;
  if (const std::size_t at = head.find("charset="); at != std::string::npos) {
    std::string_view rest = std::string_view(head).substr(at + 8);
    while (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
    // The prefix ends at the closing quote or other punctuation: both charset="GBK" and
    // "text/html; charset=gbk" give "gbk", and so 936.
    code_page = code_page_of_charset(take_alphanumeric_prefix(rest));
  }
  return decode_code_page(bytes, code_page);
}

HtmlTree parse_html_tree(std::string_view text) { return HtmlParser(text).run(); }

}  // namespace quorla

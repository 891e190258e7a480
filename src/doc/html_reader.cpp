// The HTML tree walked into the document model: one depth-first walk keeping the pending runs of
// the block being built; elements become blocks or run formatting by a fixed table of names.
#include "doc/html_reader.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "doc/blocks.h"
#include "doc/package.h"
#include "doc/picture_budget.h"
#include "formats/base64.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Elements nested deeper than this are dropped with their content. Table cells and quotes carry
// the depth on, so the limit holds across them too.
constexpr std::size_t kMaxHtmlDepth = 200;

// Copied on the way down the tree, so a flag set for one element ends with it and never reaches
// its siblings.
struct HtmlStyle {
  bool bold = false, italic = false, underline = false, strike = false, code = false, superscript = false,
       subscript = false;
};

using Link = std::optional<std::string>;

// The state of one walk. Text gathers in `runs` until flush_html_runs turns it into a block, whose
// kind depends on item_marker and heading_level at that moment.
struct HtmlReader {
  // A reference, so the loader must outlive the reader.
  const PictureLoader& load_picture;
  std::vector<DocBlock> blocks;
  std::vector<DocRun> runs;
  // The lists open at this point, outermost first.
  std::vector<MarkupList> lists;
  // Set while a list item still waits for its first text. The first flush with content uses it up,
  // so later paragraphs of the same item become plain ones.
  std::optional<MarkupListItem> item_marker;
  // Set while inside a heading; a flush does not clear it, so a heading split by an inner block
  // gives several headings of the same level.
  std::optional<std::uint8_t> heading_level;
};

// Dropped with everything below them. "head" matters when there is no "body" and the walk starts
// at the root.
constexpr std::array<std::string_view, 20> kIgnored = {
    "map",    "head",     "math",     "style",    "video",  "audio",    "input",  "embed",    "script", "iframe",
    "object", "canvas",   "button",   "select",   "applet", "noscript", "template", "textarea", "frameset", "nav-skip"};
// Pending text is flushed before and after each of these, so that their text never runs together
// with its surroundings.
constexpr std::array<std::string_view, 24> kBlocks = {
    "p",      "div",    "nav",     "main",    "body",    "html",    "form",     "aside",      "header",
    "footer", "figure", "center",  "legend",  "hgroup",  "section", "article",  "address",    "details",
    "summary", "caption", "fieldset", "figcaption", "dd",  "dl"};

template <std::size_t N>
bool in_set(std::string_view name, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// A value without spaces, ASCII-lowered (how style attributes are tested).
std::string squeezed_style(const DocXmlElement& e) {
  // "Font-Weight: Bold" becomes "font-weight:bold", so a plain search for the squeezed form finds
  // it.
  auto style = get_xml_attribute(e, "style");
  if (!style) return {};
  std::string out;
  for (char c : *style)
    if (c != ' ') out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Reads a whole non-negative number up to `max`. Empty text, a minus sign, a unit such as in "3px"
// or a value that is too large gives nothing.
std::optional<std::uint64_t> read_number(std::string_view text, std::uint64_t max) {
  text = trim_white_space(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so v cannot overflow. With max 4294967295 and v 429496729, the
    // digit 5 passes, since 4294967290 / 10 is 429496729, but 6 fails, since 4294967289 / 10 is
    // 429496728.
    if (v > (max - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A no-break space (0xA0) is kept as written.
bool is_collapsible_space(char32_t c) { return c != 0xA0 && is_white_space(c); }

// Ends the block being built. With nothing left after tidying, no block is made and a pending item
// marker stays for the text to come.
void flush_html_runs(HtmlReader& r) {
  std::vector<DocRun> runs = tidy_runs(std::move(r.runs));
  // A moved-from vector has no promised content, so it is cleared before it is used again.
  r.runs.clear();
  if (runs.empty()) return;
  // The marker goes before the heading level; the heading branch of walk_html_element puts the
  // marker aside so that the two do not compete.
  if (r.item_marker) {
    r.blocks.push_back(r.item_marker->item(std::move(runs)));
    r.item_marker.reset();
  } else if (r.heading_level) {
    r.blocks.push_back(Heading{*r.heading_level, std::move(runs)});
  } else {
    r.blocks.push_back(Paragraph{std::move(runs)});
  }
}

void append_html_text(HtmlReader& r, std::string_view text, const HtmlStyle& style, const Link& link) {
  // A leading space is dropped at the start of a block, after text that ends in a space and after
  // a line break. After "a ", the text " b  c" is added as "b c".
  bool drop_leading = r.runs.empty();
  if (!r.runs.empty()) {
    if (const auto* last = std::get_if<TextRun>(&r.runs.back())) drop_leading = !last->text.empty() && last->text.back() == ' ';
    else drop_leading = true;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool at_start = true;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_collapsible_space(c)) {
      while (pos < text.size()) {
        // Looks ahead on a copy of the position, so the first character that is not a space is
        // left for the next round.
        std::size_t look = pos;
        if (!is_collapsible_space(next_code_point(text, look))) break;
        pos = look;
      }
      if (!(at_start && drop_leading)) out += ' ';
    } else {
      out.append(text.substr(start, pos - start));
    }
    at_start = false;
  }
  // Nothing is left when the text was only space that had to be dropped. A lone space between two
  // words does become a run, which keeps "<b>a</b> <i>b</i>" apart.
  if (out.empty()) return;
  TextRun run{std::move(out)};
  run.link = link;
  run.bold = style.bold;
  run.italic = style.italic;
  run.underline = style.underline;
  run.strike = style.strike;
  run.code = style.code;
  run.superscript = style.superscript;
  run.subscript = style.subscript;
  r.runs.push_back(std::move(run));
}

void walk_html_element(HtmlReader& r, const DocXmlElement& e, HtmlStyle style, const Link& link, std::size_t depth);

void walk_html_children(HtmlReader& r, const DocXmlElement& e, const HtmlStyle& style, const Link& link, std::size_t depth) {
  for (const auto& child : e.children) {
    if (const std::string* t = child.text()) append_html_text(r, *t, style, link);
    else walk_html_element(r, *child.element(), style, link, depth + 1);
  }
}

// Reads the content of `e` with a fresh reader, so pending runs, open lists, item marker and
// heading level of the outer walk stay untouched. Formatting and links around `e` do not carry
// into it.
std::vector<DocBlock> read_html_fragment(const HtmlReader& outer, const DocXmlElement& e, std::size_t depth) {
  HtmlReader r{outer.load_picture};
  walk_html_children(r, e, HtmlStyle{}, std::nullopt, depth);
  flush_html_runs(r);
  return std::move(r.blocks);
}

struct PictureBytes {
  std::vector<std::uint8_t> data;
  PictureInfo info;
};

// Gives nothing when the reference is blank, malformed or remote, when the budget refuses it, or
// when the bytes are not a recognised picture.
std::optional<PictureBytes> load_html_picture(const PictureLoader& loader, std::string_view reference) {
  reference = trim_white_space(reference);
  if (reference.empty()) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (reference.starts_with("data:")) {
    const std::string_view rest = reference.substr(5);
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view header = rest.substr(0, comma), payload = rest.substr(comma + 1);
    // The size is estimated before decoding: four base64 characters carry three bytes, so 4000
    // characters count as 3000 bytes.
    if (!check_picture_budget(3 * static_cast<std::uint64_t>(payload.size()) / 4)) return std::nullopt;
    if (header.size() >= 7 && header.ends_with(";base64")) {
      bytes = decode_base64_lenient(payload);
    } else {
      const std::string text = percent_decode_utf8(payload);
      bytes = std::vector<std::uint8_t>(text.begin(), text.end());
    }
  } else if (reference.find("://") != std::string_view::npos || reference.starts_with("//")) {
    // References with a scheme and host, or starting with "//", never reach the loader.
    return std::nullopt;
  } else if (loader) {
    bytes = loader(reference);
  }
  if (!bytes) return std::nullopt;
  // The format comes from the bytes themselves; the media type named in a data URI is not
  // consulted.
  auto info = sniff_picture(*bytes);
  if (!info) return std::nullopt;
  return PictureBytes{std::move(*bytes), std::move(*info)};
}

void read_html_picture(HtmlReader& r, const DocXmlElement& e, const HtmlStyle& style, const Link& link) {
  std::string_view reference;
  // The first of these attributes that is present decides, in this order.
  for (const char* name : {"src", "xlink:href", "href"})
    if (auto v = get_xml_attribute(e, name)) {
      reference = *v;
      break;
    }
  const std::string alt(get_xml_attribute(e, "alt").value_or(""));
  auto picture = load_html_picture(r.load_picture, reference);
  if (!picture) {
    // Without a usable picture, its alt text stays in the running paragraph as "[alt]"; no flush
    // happens on this path.
    if (!alt.empty()) append_html_text(r, "[" + alt + "]", style, link);
    return;
  }
  Picture block;
  if (auto width = get_xml_attribute(e, "width")) {
    // "100px" gives 100 * 0.75 = 75. The number must fill the whole value, so "50%" leaves the
    // width unset. html_picture divides by 0.75 again when writing.
    std::string_view w = *width;
    while (w.ends_with("px")) w.remove_suffix(2);
    w = trim_white_space(w);
    float v = 0;
    const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (!w.empty() && ec == std::errc() && ptr == w.data() + w.size()) block.width = v * 0.75f;
  }
  // Text before the picture becomes a block of its own, so that the order is kept. An item marker
  // with no text yet stays pending for the text after the picture.
  flush_html_runs(r);
  block.data = std::move(picture->data);
  block.format = picture->info.format;
  block.pixel_width = picture->info.pixel_width;
  block.pixel_height = picture->info.pixel_height;
  block.alt = alt;
  r.blocks.push_back(std::move(block));
}

void read_html_list(HtmlReader& r, const DocXmlElement& e, bool ordered, const HtmlStyle& style, const Link& link,
                    std::size_t depth) {
  // Text of an enclosing item has to take its marker now, because the first nested item overwrites
  // it.
  flush_html_runs(r);
  std::uint32_t first = 1;
  // A missing or unreadable "start" leaves the count beginning at 1.
  if (auto start = get_xml_attribute(e, "start"))
    if (auto v = read_number(*start, 0xFFFFFFFFu)) first = static_cast<std::uint32_t>(*v);
  r.lists.push_back({ordered, first});
  walk_html_children(r, e, style, link, depth);
  flush_html_runs(r);
  r.lists.pop_back();
}

void read_html_list_item(HtmlReader& r, const DocXmlElement& e, const HtmlStyle& style, const Link& link, std::size_t depth) {
  // An item outside any list counts as one of its own, so lists inside it nest one level deeper.
  const bool temporary = r.lists.empty();
  if (temporary) r.lists.push_back({false, 1});
  std::optional<std::uint32_t> number;
  if (auto value = get_xml_attribute(e, "value"))
    if (auto v = read_number(*value, 0xFFFFFFFFu)) number = static_cast<std::uint32_t>(*v);
  // Needs at least one open list, which the temporary one above provides for a stray item.
  r.item_marker = next_markup_list_item(r.lists, number);
  for (const auto& child : e.children) {
    if (const std::string* t = child.text()) {
      append_html_text(r, *t, style, link);
      continue;
    }
    const DocXmlElement& c = *child.element();
    // While the marker is pending, the content of such a wrapper is read in place, without the
    // flushes a block would bring. "<li><p>a</p><p>b</p></li>" thus stays one item, with a line
    // break between "a" and "b".
    if (r.item_marker && (c.name == "p" || c.name == "div" || c.name == "span")) {
      if (!r.runs.empty()) r.runs.emplace_back(std::in_place_type<LineBreak>);
      for (const auto& inner : c.children) {
        if (const std::string* t = inner.text()) append_html_text(r, *t, style, link);
        else walk_html_element(r, *inner.element(), style, link, depth + 2);
      }
      continue;
    }
    walk_html_element(r, c, style, link, depth + 1);
  }
  flush_html_runs(r);
  // An item without text has not used its marker; left set, it would turn the next text after the
  // item into a list item.
  r.item_marker.reset();
  if (temporary) r.lists.pop_back();
}

std::pair<std::vector<std::vector<DocCell>>, std::uint64_t> read_html_table(const HtmlReader& r, const DocXmlElement& table,
                                                                            std::size_t depth) {
  // Each row comes with a flag telling whether it sits directly in a "thead".
  std::vector<std::pair<const DocXmlElement*, bool>> rows;
  // Goes down only through table sections, never into rows or cells, so the rows of a nested table
  // are not mixed in. The lambda gets itself as an argument in order to recurse.
  const auto collect = [&](const auto& self, const DocXmlElement& parent) -> void {
    for (const auto& child : parent.children) {
      const DocXmlElement* c = child.element();
      if (!c) continue;
      if (c->name == "tr") rows.emplace_back(c, parent.name == "thead");
      else if (c->name == "thead" || c->name == "tbody" || c->name == "tfoot") self(self, *c);
    }
  };
  collect(collect, table);
  std::vector<std::vector<DocCell>> out;
  std::uint64_t header_rows = 0;
  bool counting = true, all_before_counted = true;
  for (const auto& [tr, in_head] : rows) {
    std::vector<const DocXmlElement*> cells;
    for (const auto& child : tr->children)
      if (const DocXmlElement* c = child.element(); c && (c->name == "td" || c->name == "th")) cells.push_back(c);
    if (cells.empty()) {
      // A row without cells is left out, and after it a row of "th" cells no longer counts as a
      // header by itself; a "thead" row still can.
      all_before_counted = false;
      continue;
    }
    const bool all_th = std::all_of(cells.begin(), cells.end(), [](const DocXmlElement* c) { return c->name == "th"; });
    // Counts header rows from the top and stops at the first other row. A "thead" row, a row of
    // only "th", a row with "td" and another row of only "th" give 2.
    if (counting && (in_head || (all_th && all_before_counted))) ++header_rows;
    else counting = false;
    if (!counting) all_before_counted = false;
    std::vector<DocCell> row;
    for (const DocXmlElement* c : cells) {
      DocCell cell;
      cell.blocks = read_html_fragment(r, *c, depth + 1);
      // Zero or an unreadable number keeps the cell's default span; "1000" is cut to 64.
      if (auto span = get_xml_attribute(*c, "colspan"))
        if (auto v = read_number(*span, UINT64_MAX); v && *v > 0) cell.span = std::min<std::uint64_t>(*v, 64);
      row.push_back(std::move(cell));
    }
    out.push_back(std::move(row));
  }
  return {std::move(out), header_rows};
}

void walk_html_element(HtmlReader& r, const DocXmlElement& e, HtmlStyle style, const Link& link, std::size_t depth) {
  if (depth > kMaxHtmlDepth) return;
  const std::string& name = e.name;
  if (in_set(name, kIgnored)) return;
  // The attribute hides the element whatever its value is.
  if (get_xml_attribute(e, "hidden")) return;
  if (name != "span")
    if (auto aria = get_xml_attribute(e, "aria-hidden"); aria && *aria == "true") return;
  const std::string css = squeezed_style(e);
  if (css.find("display:none") != std::string::npos) return;

  // Sets one flag on a copy of the style and walks the children with it.
  const auto with = [&](bool HtmlStyle::*flag) {
    HtmlStyle s = style;
    s.*flag = true;
    walk_html_children(r, e, s, link, depth);
  };
  if (name == "b" || name == "strong") return with(&HtmlStyle::bold);
  if (name == "i" || name == "em" || name == "cite" || name == "var" || name == "dfn") return with(&HtmlStyle::italic);
  if (name == "u" || name == "ins") return with(&HtmlStyle::underline);
  if (name == "s" || name == "strike" || name == "del") return with(&HtmlStyle::strike);
  if (name == "code" || name == "kbd" || name == "samp" || name == "tt") return with(&HtmlStyle::code);
  if (name == "sup") return with(&HtmlStyle::superscript);
  if (name == "sub") return with(&HtmlStyle::subscript);
  if (name == "span" || name == "font") {
    // These tests only switch formatting on: "font-weight:normal" inside bold text stays bold.
    for (const char* weight : {"font-weight:bold", "font-weight:700", "font-weight:800", "font-weight:900"})
      if (css.find(weight) != std::string::npos) style.bold = true;
    if (css.find("font-style:italic") != std::string::npos) style.italic = true;
    if (css.find("text-decoration:underline") != std::string::npos) style.underline = true;
    if (css.find("line-through") != std::string::npos) style.strike = true;
    return walk_html_children(r, e, style, link, depth);
  }
  if (name == "a") {
    std::optional<std::string> target;
    // A target that is refused counts as none, and the text then keeps the link of an enclosing
    // element, if there is one.
    if (auto href = get_xml_attribute(e, "href")) target = safe_link_target(*href);
    return walk_html_children(r, e, style, target ? target : link, depth);
  }
  if (name == "q") {
    append_html_text(r, "\u201C", style, link);
    walk_html_children(r, e, style, link, depth);
    append_html_text(r, "\u201D", style, link);
    return;
  }
  if (name == "br") {
    r.runs.emplace_back(std::in_place_type<LineBreak>);
    return;
  }
  if (name == "hr") {
    flush_html_runs(r);
    r.blocks.push_back(Rule{});
    return;
  }
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    flush_html_runs(r);
    // A heading inside a list item becomes a heading block, and the marker waits for the text
    // after it: "<li><h2>T</h2>text" gives the heading "T" and then the item "text".
    const auto saved = r.item_marker;
    r.item_marker.reset();
    r.heading_level = static_cast<std::uint8_t>(name[1] - '0');
    walk_html_children(r, e, style, link, depth);
    flush_html_runs(r);
    r.heading_level.reset();
    r.item_marker = saved;
    return;
  }
  if (in_set(name, kBlocks)) {
    flush_html_runs(r);
    walk_html_children(r, e, style, link, depth);
    flush_html_runs(r);
    return;
  }
  if (name == "dt") {
    flush_html_runs(r);
    // The term becomes a bold block of its own, kept apart by the flushes on both sides.
    with(&HtmlStyle::bold);
    flush_html_runs(r);
    return;
  }
  if (name == "ul" || name == "dir" || name == "menu") return read_html_list(r, e, false, style, link, depth);
  if (name == "ol") return read_html_list(r, e, true, style, link, depth);
  if (name == "li") {
    flush_html_runs(r);
    return read_html_list_item(r, e, style, link, depth);
  }
  if (name == "pre") {
    flush_html_runs(r);
    // Takes the bare text, so formatting inside is dropped but spaces and line breaks are kept.
    // One line break right after the tag and all white space at the end are removed.
    std::string text = element_text(e);
    if (text.starts_with("\r\n")) text.erase(0, 2);
    else if (text.starts_with("\n")) text.erase(0, 1);
    text.resize(trim_white_space_end(text).size());
    std::string code;
    code.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) code += text[i];
    r.blocks.push_back(Code{std::move(code)});
    return;
  }
  if (name == "blockquote") {
    flush_html_runs(r);
    // The content becomes blocks inside the quote; an empty quote leaves no block.
    auto inner = read_html_fragment(r, e, depth);
    if (!inner.empty()) r.blocks.push_back(Quote{std::move(inner)});
    return;
  }
  if (name == "table") {
    flush_html_runs(r);
    auto [rows, header_rows] = read_html_table(r, e, depth);
    if (!rows.empty()) {
      Table t;
      t.rows = std::move(rows);
      t.header_rows = header_rows;
      r.blocks.push_back(std::move(t));
    }
    return;
  }
  if (name == "img" || name == "image") return read_html_picture(r, e, style, link);
  if (name == "svg") {
    // Only the embedded images of a drawing are used. Walking each one as an element applies the
    // hidden checks to it as well.
    std::vector<const DocXmlElement*> images;
    collect_elements_named(e, "image", images);
    for (const DocXmlElement* image : images) walk_html_element(r, *image, style, link, depth);
    return;
  }
  // Any other element is transparent: its children are read as if they stood in its place.
  walk_html_children(r, e, style, link, depth);
}

// Searches depth first and returns the first "body" in document order, or null.
const DocXmlElement* find_body_element(const DocXmlElement& root) {
  for (const auto& child : root.children) {
    const DocXmlElement* c = child.element();
    if (!c) continue;
    if (c->name == "body") return c;
    if (const DocXmlElement* found = find_body_element(*c)) return found;
  }
  return nullptr;
}

}  // namespace

DocModel read_html_document(std::string_view text, const PictureLoader& load_picture) {
  // The walk holds references into this tree, so it has to live until the reading is done.
  HtmlTree tree = parse_html_tree(text);
  HtmlReader r{load_picture};
  const DocXmlElement* body = find_body_element(tree.root);
  // Without a "body", as in a bare fragment, the children of the root are read instead.
  const DocXmlElement& top = body ? *body : tree.root;
  for (const auto& child : top.children) {
    if (const std::string* t = child.text()) append_html_text(r, *t, HtmlStyle{}, std::nullopt);
    else walk_html_element(r, *child.element(), HtmlStyle{}, std::nullopt, 1);
  }
  // Text after the last block element is still pending here.
  flush_html_runs(r);
  DocModel model;
  model.blocks = std::move(r.blocks);
  model.title = std::move(tree.title);
  if (!model.title)
    for (const auto& block : model.blocks)
      if (const auto* h = block.get<Heading>(); h && h->level == 1) {
        model.title = join_run_text(h->runs);
        break;
      }
  return model;
}

}  // namespace quorla

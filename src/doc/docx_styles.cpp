// DOCX styles, theme fonts, body font and size, numbering definitions and notes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/path_text.h"
#include "doc/blocks.h"
#include "doc/docx_context.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Style names taken to mean code. read_style_table compares them with a style's display name after
// ASCII lowering, so an entry with a capital letter would never match. A match sets the style's
// monospace toggle, whatever font the style names.
constexpr std::string_view kCodeStyleNames[] = {"code",          "html code",     "macro text",      "source code",
                                                "verbatim char", "html keyboard", "html typewriter", "html preformatted"};
// Compared as whole names with the lowered font name in read_run_toggles, so entries must be
// lowercase and each variant needs its own: "courier" does not cover "courier new".
constexpr std::string_view kMonospaceFonts[] = {"menlo",         "monaco",        "courier",         "consolas",
                                                "courier new",   "cascadia code", "cascadia mono",   "lucida console",
                                                "source code pro", "liberation mono", "dejavu sans mono"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
  for (auto item : list)
    if (item == text) return true;
  return false;
}

// Reads the pattern `<child w:val="..."/>`. A missing child and a child without w:val both give
// nullopt, so callers apply one default to both. The text is copied, so the result does not depend
// on the XML tree staying alive.
std::optional<std::string> style_child_val(const DocXmlElement& element, std::string_view child) {
  const DocXmlElement* c = first_child_element(element, child);
  if (!c) return std::nullopt;
  auto v = get_xml_attribute(*c, "w:val");
  if (!v) return std::nullopt;
  return std::string(*v);
}

}  // namespace

// The tests on the optionals ask whether `over` states the flag, not whether it is true. With bold
// true here, an `over` whose bold is false turns it off, while an unset one leaves it on. Layers
// must therefore be laid from the most general to the most specific. Monospace has no "off" state,
// so a later layer cannot take it back.
void RunToggles::lay(const RunToggles& over) {
  if (over.monospace) monospace = true;
  if (over.bold) bold = over.bold;
  if (over.italic) italic = over.italic;
  if (over.underline) underline = over.underline;
  if (over.strike) strike = over.strike;
  if (over.hidden) hidden = over.hidden;
}

std::optional<std::uint64_t> parse_docx_unsigned(std::string_view text, std::uint64_t max) {
  // std::from_chars accepts no leading plus, so one is dropped here. A second sign, as in "++5" or
  // "+-5", still fails the parse.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Comparing the end pointer rejects trailing text such as "12pt". A number too wide for 64 bits
  // fails through `ec`, and one that fits but exceeds the caller's `max` is refused as well, so
  // callers can narrow the result without losing bits.
  if (ec != std::errc() || ptr != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_docx_hex(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // The whole text must be hex digits: "FF00" gives 65280, but "0xFF" fails because parsing stops
  // at the "x". More than 32 bits is reported through `ec`.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_docx_float(std::string_view text) {
  // The plus is kept before a minus, so that "+-5" is rejected by from_chars instead of being read
  // as -5. A lone "+" is kept too and fails the same way.
  if (!text.empty() && text[0] == '+' && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ptr != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
  return v;
}

bool docx_toggle_on(const DocXmlElement& element) {
  auto v = get_xml_attribute(element, "w:val");
  // A missing w:val means on, so a bare `<w:b/>` is bold. The comparison is case-sensitive, so any
  // spelling other than these four also counts as on.
  return !(v && (*v == "0" || *v == "off" || *v == "none" || *v == "false"));
}

// Flags are set only for elements that are present. `<w:b w:val="0"/>` therefore gives a stated
// false, which can override a style's bold in RunToggles::lay, while no `<w:b>` leaves the flag
// unset and the style's value in force.
RunToggles read_run_toggles(const DocXmlElement& rpr) {
  RunToggles t;
  for (const auto& node : rpr.children) {
    const DocXmlElement* c = node.element();
    if (!c) continue;
    const std::string_view name = element_local_name(*c);
    if (name == "b") t.bold = docx_toggle_on(*c);
    else if (name == "i") t.italic = docx_toggle_on(*c);
    else if (name == "u") t.underline = docx_toggle_on(*c);
    else if (name == "strike" || name == "dstrike") t.strike = docx_toggle_on(*c);
    else if (name == "vanish") t.hidden = docx_toggle_on(*c);
    else if (name == "rFonts") {
      auto font = get_xml_attribute(*c, "w:ascii");
      // w:hAnsi is looked at only when w:ascii is absent. A font given only through a theme
      // attribute does not set monospace here.
      if (!font) font = get_xml_attribute(*c, "w:hAnsi");
      if (font && is_one_of(ascii_lower(*font), kMonospaceFonts)) t.monospace = true;
    }
  }
  return t;
}

// The pointers lead into context.styles, so they hold only while those entries stay in the map. An
// unknown style id gives an empty chain, and an unknown base ends the chain with the styles found
// so far.
std::vector<const DocxStyle*> style_chain(const DocxContext& context, std::string_view style_id) {
  std::vector<const DocxStyle*> chain;
  std::string id(style_id);
  // The length limit is also what ends a loop of basedOn links: if A is based on B and B on A, the
  // two alternate until 13 entries are reached.
  while (chain.size() < 13 && !context.styles.empty()) {
    auto it = context.styles.find(id);
    if (it == context.styles.end()) break;
    chain.push_back(&it->second);
    if (!it->second.based_on) break;
    id = *it->second.based_on;
  }
  return chain;
}

// A part that is absent, unreadable or not parseable gives nullopt, which read_docx treats as a
// document without that part, not as a failure.
std::optional<DocXmlElement> read_related_part(const ZipArchive& zip, const std::optional<DocXmlElement>& rels_root,
                                               std::string_view main_folder, std::string_view type_suffix,
                                               std::string_view default_name) {
  std::string target(default_name);
  if (rels_root) {
    for (const auto& node : rels_root->children) {
      const DocXmlElement* rel = node.element();
      if (!rel) continue;
      auto type = get_xml_attribute(*rel, "Type");
      // Only the end of the type is compared, because the transitional and strict forms of the
      // format use different URI prefixes for the same relationship.
      if (!type || !type->ends_with(type_suffix)) continue;
      if (auto t = get_xml_attribute(*rel, "Target")) target = std::string(*t);
      // The first relationship of the type decides. If it has no Target, the default name stays in
      // use and later matches are not tried.
      break;
    }
  }
  auto bytes = read_zip_entry(zip, resolve_part_path(main_folder, target));
  if (!bytes) return std::nullopt;
  auto root = parse_xml_part(*bytes);
  if (!root) return std::nullopt;
  return std::move(*root);
}

ThemeFonts read_theme_fonts(const DocXmlElement* theme_root) {
  ThemeFonts fonts;
  if (!theme_root) return fonts;
  // Looks for the group at any depth, since the font scheme sits several levels below the theme's
  // root, then takes the typeface of its latin child. A missing step leaves that font unset
  // without affecting the other one.
  const auto font_of = [&](std::string_view which) -> std::optional<std::string> {
    const DocXmlElement* group = find_descendant_element(*theme_root, which);
    if (!group) return std::nullopt;
    const DocXmlElement* latin = first_child_element(*group, "latin");
    if (!latin) return std::nullopt;
    auto face = get_xml_attribute(*latin, "typeface");
    if (!face) return std::nullopt;
    return std::string(*face);
  };
  fonts.major = font_of("majorFont");
  fonts.minor = font_of("minorFont");
  return fonts;
}

std::vector<DocxTabSetting> read_docx_tabs(const DocXmlElement* tabs) {
  std::vector<DocxTabSetting> out;
  if (!tabs) return out;
  for (const auto& node : tabs->children) {
    const DocXmlElement* t = node.element();
    if (!t || element_local_name(*t) != "tab") continue;
    auto pos = get_xml_attribute(*t, "w:pos");
    if (!pos) continue;
    // Twentieths of a point, possibly negative (a stop left of the text, which never applies).
    char* end = nullptr;
    const std::string text(*pos);
    const double twips = std::strtod(text.c_str(), &end);
    // Drops text that does not start with a number, infinities and NaN, stops at or left of zero,
    // and those beyond 633600 twips (31680 points). A kept value of 720 becomes 36 points.
    if (end == text.c_str() || !std::isfinite(twips) || twips <= 0 || twips > 31680 * 20) continue;
    DocxTabSetting setting;
    setting.position = static_cast<float>(twips / 20.0);
    // A missing w:val, or a value not named below, leaves the setting at its default left
    // alignment. A "clear" setting still needs its position, which tells docx_tab_stops what to
    // remove.
    const std::string val(get_xml_attribute(*t, "w:val").value_or("left"));
    if (val == "clear") setting.clear = true;
    else if (val == "right" || val == "end" || val == "decimal") setting.align = TabStop::Align::right;
    else if (val == "center") setting.align = TabStop::Align::center;
    else if (val == "bar" || val == "num") continue;  // a rule, or a list's own stop: no stop for text
    out.push_back(setting);
  }
  return out;
}

std::vector<TabStop> docx_tab_stops(const DocxContext& context, const DocXmlElement* paragraph_props) {
  std::vector<TabStop> stops;
  auto apply = [&](const std::vector<DocxTabSetting>& settings) {
    for (const auto& s : settings) {
      // An earlier stop at nearly the same position is removed first, whether the new setting
      // replaces or clears it. If the base sets 36 and 72, the style clears 36 and the paragraph
      // sets 72 as right-aligned, one right stop at 72 remains. The tolerance is needed because
      // positions are floats.
      std::erase_if(stops, [&](const TabStop& t) { return std::fabs(t.position - s.position) < 0.05f; });
      if (!s.clear) stops.push_back({s.position, s.align});
    }
  };
  if (paragraph_props) {
    if (auto style = style_child_val(*paragraph_props, "pStyle")) {
      auto chain = style_chain(context, *style);
      // style_chain returns the nearest style first, so it is walked backwards: each derived style
      // must be applied after its base to override it. The paragraph's own tabs follow for the
      // same reason.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) apply((*it)->tabs);
    }
    apply(read_docx_tabs(first_child_element(*paragraph_props, "tabs")));
  }
  std::sort(stops.begin(), stops.end(), [](const TabStop& a, const TabStop& b) { return a.position < b.position; });
  return stops;
}

// Reads each style on its own; inheritance is not resolved here but later, through based_on in
// style_chain, so a style may come before its base. Styles without an id are skipped, and a
// repeated id replaces the earlier entry.
std::unordered_map<std::string, DocxStyle> read_style_table(const DocXmlElement& styles_root) {
  std::unordered_map<std::string, DocxStyle> table;
  for (const auto& node : styles_root.children) {
    const DocXmlElement* s = node.element();
    if (!s || element_local_name(*s) != "style") continue;
    auto id = get_xml_attribute(*s, "w:styleId");
    if (!id) continue;
    DocxStyle style;
    style.name = ascii_lower(style_child_val(*s, "name").value_or(std::string(*id)));
    style.based_on = style_child_val(*s, "basedOn");
    if (const DocXmlElement* ppr = first_child_element(*s, "pPr")) {
      style.tabs = read_docx_tabs(first_child_element(*ppr, "tabs"));
      if (auto outline = style_child_val(*ppr, "outlineLvl"))
        if (auto v = parse_docx_unsigned(*outline, 255)) style.outline_level = static_cast<std::uint8_t>(*v);
      if (const DocXmlElement* numpr = first_child_element(*ppr, "numPr")) {
        // A numPr without a numId is recorded as "0", the format's id for no numbering, so the
        // style still states something. Without a numPr, num_id stays unset.
        style.num_id = style_child_val(*numpr, "numId").value_or("0");
        if (auto ilvl = style_child_val(*numpr, "ilvl"))
          style.level = static_cast<std::uint8_t>(parse_docx_unsigned(*ilvl, 255).value_or(0));
      }
    }
    if (const DocXmlElement* rpr = first_child_element(*s, "rPr")) style.toggles = read_run_toggles(*rpr);
    // Must come after the rPr is read, since that assignment replaces the whole toggle set and
    // would wipe this flag.
    if (is_one_of(style.name, kCodeStyleNames)) style.toggles.monospace = true;
    table[std::string(*id)] = std::move(style);
  }
  return table;
}

std::optional<std::string> resolve_rfonts_font(const DocXmlElement& rpr, const ThemeFonts& theme) {
  const DocXmlElement* fonts = first_child_element(rpr, "rFonts");
  if (!fonts) return std::nullopt;
  if (auto ascii = get_xml_attribute(*fonts, "w:ascii")) return std::string(*ascii);
  auto ascii_theme = get_xml_attribute(*fonts, "w:asciiTheme");
  if (!ascii_theme) return std::nullopt;
  // Theme references are names such as "majorHAnsi" or "minorHAnsi". Anything not starting with
  // "major" is taken as the minor font, and the result is still unset if the theme gave no such
  // font.
  return ascii_theme->starts_with("major") ? theme.major : theme.minor;
}

void read_body_font_and_size(const DocXmlElement& styles_root, const ThemeFonts& theme,
                             std::optional<std::string>& font, std::optional<float>& size) {
  const auto size_of = [](const DocXmlElement& rpr) -> std::optional<float> {
    const DocXmlElement* sz = first_child_element(rpr, "sz");
    if (!sz) return std::nullopt;
    auto val = get_xml_attribute(*sz, "w:val");
    if (!val) return std::nullopt;
    auto v = parse_docx_float(*val);
    if (!v) return std::nullopt;
    // w:sz counts half-points, so "24" is 12 points.
    return static_cast<float>(*v) * 0.5f;
  };
  if (const DocXmlElement* defaults = first_child_element(styles_root, "docDefaults"))
    if (const DocXmlElement* rpr_default = first_child_element(*defaults, "rPrDefault"))
      if (const DocXmlElement* rpr = first_child_element(*rpr_default, "rPr")) {
        font = resolve_rfonts_font(*rpr, theme);
        size = size_of(*rpr);
      }
  for (const auto& node : styles_root.children) {
    const DocXmlElement* s = node.element();
    if (!s || element_local_name(*s) != "style") continue;
    auto type = get_xml_attribute(*s, "w:type");
    auto is_default = get_xml_attribute(*s, "w:default");
    if (!type || *type != "paragraph" || !is_default || (*is_default != "1" && *is_default != "true")) continue;
    if (const DocXmlElement* rpr = first_child_element(*s, "rPr")) {
      // The default paragraph style overrides docDefaults only in what it states: a style with a
      // size but no font changes the size and keeps the default font.
      if (auto f = resolve_rfonts_font(*rpr, theme)) font = f;
      if (auto z = size_of(*rpr)) size = z;
    }
    // Only the first default paragraph style counts, even if it has no rPr.
    break;
  }
  // The theme's minor font is the last resort, and it may be unset itself, in which case the body
  // font stays unset.
  if (!font) font = theme.minor;
}

// Fills two tables: w:num instances by numId, and w:abstractNum level definitions by their own id.
// An instance keeps just the id of its abstract definition, so the two kinds may come in either
// order. A later element with the same id replaces the earlier one.
void read_numbering(const DocXmlElement* root, DocxContext& context) {
  if (!root) return;
  for (const auto& node : root->children) {
    const DocXmlElement* e = node.element();
    if (!e) continue;
    const std::string_view name = element_local_name(*e);
    if (name == "num") {
      DocxNumbering numbering;
      numbering.abstract_id = style_child_val(*e, "abstractNumId").value_or("");
      for (const auto& child : e->children) {
        const DocXmlElement* o = child.element();
        if (!o || element_local_name(*o) != "lvlOverride") continue;
        std::uint8_t level = 0;
        if (auto l = get_xml_attribute(*o, "w:ilvl")) level = static_cast<std::uint8_t>(parse_docx_unsigned(*l, 255).value_or(0));
        auto start = style_child_val(*o, "startOverride");
        if (!start) continue;
        // An unreadable start leaves no override for the level, whereas an unreadable start in an
        // abstract level below falls back to 1.
        if (auto v = parse_docx_unsigned(*start, 0xFFFFFFFFu)) numbering.start_overrides[level] = static_cast<std::uint32_t>(*v);
      }
      context.numbering_instances[std::string(get_xml_attribute(*e, "w:numId").value_or(""))] = std::move(numbering);
    } else if (name == "abstractNum") {
      std::map<std::uint8_t, DocxListLevel> levels;
      for (const auto& child : e->children) {
        const DocXmlElement* l = child.element();
        if (!l || element_local_name(*l) != "lvl") continue;
        std::uint8_t level = 0;
        if (auto v = get_xml_attribute(*l, "w:ilvl")) level = static_cast<std::uint8_t>(parse_docx_unsigned(*v, 255).value_or(0));
        DocxListLevel def;
        if (auto format = style_child_val(*l, "numFmt")) def.number_format = *format;
        if (auto start = style_child_val(*l, "start"))
          def.start = static_cast<std::uint32_t>(parse_docx_unsigned(*start, 0xFFFFFFFFu).value_or(1));
        levels[level] = std::move(def);
      }
      context.abstract_numberings[std::string(get_xml_attribute(*e, "w:abstractNumId").value_or(""))] = std::move(levels);
    }
  }
}

// The map borrows pointers into the tree under `root`, so the caller must keep that tree alive and
// unchanged while the notes are used. Children are not filtered by element name, and for a
// repeated id the last one wins.
std::unordered_map<std::string, const DocXmlElement*> collect_notes_by_id(const DocXmlElement* root) {
  std::unordered_map<std::string, const DocXmlElement*> notes;
  if (!root) return notes;
  for (const auto& node : root->children) {
    const DocXmlElement* e = node.element();
    if (!e) continue;
    if (auto id = get_xml_attribute(*e, "w:id")) notes[std::string(*id)] = e;
  }
  return notes;
}

void append_notes_section(std::vector<std::vector<DocBlock>> notes, std::vector<DocBlock>& blocks) {
  // Without notes, neither the rule nor the heading is added.
  if (notes.empty()) return;
  blocks.push_back(Rule{});
  blocks.push_back(Heading{2, {plain_run("Notes")}});
  for (std::size_t n = 0; n < notes.size(); ++n) {
    auto& entry = notes[n];
    if (!entry.empty()) {
      if (auto* p = entry.front().get<Paragraph>()) {
        // The number follows the note's place in the list, so an empty note still uses one up:
        // with the second of three empty, the markers read 1 and 3. The marker goes inside the
        // first paragraph, so a note that opens with another kind of block gets none.
        TextRun marker{std::to_string(n + 1) + " "};
        marker.superscript = true;
        p->runs.insert(p->runs.begin(), std::move(marker));
      }
    }
    for (auto& block : entry) blocks.push_back(std::move(block));
  }
}

}  // namespace quorla

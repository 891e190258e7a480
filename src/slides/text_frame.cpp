// Preparing a shape's text body for layout.
#include "slides/text_frame.h"

#include <algorithm>
#include <cmath>

#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/presentation.h"

namespace quorla {

namespace {

// True when some "t" below the paragraphs holds text (spaces count).
bool has_visible_text(const std::vector<XmlElement>& paragraphs) {
  bool found = false;
  for (auto paragraph : paragraphs) {
    for_each_descendant(paragraph, [&](XmlElement node) {
      if (is_element_named(node, "t")) {
        std::string text;
        append_descendant_text(node, text);
        found = !text.empty();
      }
      return !found;
    });
    if (found) return true;
  }
  return false;
}

// The first element of the list carrying the attribute; its value.
std::optional<std::string_view> first_attribute(const std::vector<XmlElement>& list, std::string_view name) {
  for (auto element : list) {
    if (auto value = find_attribute(element, name)) return value;
  }
  return std::nullopt;
}

// Reads a length in EMU and gives points, at 12700 EMU to the point: the default 91440 becomes
// 7.2. The nearest element that has the attribute decides, so a value there that does not parse
// gives the default and not a farther element's value.
float inset(const std::vector<XmlElement>& list, std::string_view name, double default_emu) {
  auto value = first_attribute(list, name);
  auto parsed = value ? parse_trimmed_decimal(*value) : std::nullopt;
  return static_cast<float>(parsed.value_or(default_emu) / 12700);
}

// An unsigned count: an optional "+" and digits only, no overflow.
std::optional<unsigned> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so the value never exceeds 32 bits before the next multiplication
    // and the 64-bit sum cannot overflow. "4294967295" passes, "4294967296" gives nothing.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

// Each attribute is looked up by itself along the list, so a shape can set its own anchor and
// still take its insets from a placeholder further up the chain.
void read_body_properties(const std::vector<XmlElement>& list, TextFrame& frame) {
  auto anchor = first_attribute(list, "anchor");
  // A missing attribute compares unequal to both values, so it ends as 't', like an unknown one.
  frame.anchor = anchor == std::optional<std::string_view>("b") ? 'b' : anchor == std::optional<std::string_view>("ctr") ? 'c' : 't';
  if (auto vert = first_attribute(list, "vert")) {
    if (*vert == "vert" || *vert == "eaVert" || *vert == "wordArtVert" || *vert == "mongolianVert" ||
        *vert == "wordArtVertRtl") {
      frame.rotation = 90;
    } else if (*vert == "vert270") {
      frame.rotation = 270;
    }
  }
  frame.wrap = first_attribute(list, "wrap") != std::optional<std::string_view>("none");
  // The fit setting is taken whole from the nearest element that has one. A near noAutofit
  // therefore ends the search and keeps the scale at 1, even when a placeholder behind it shrinks
  // its text.
  for (auto element : list) {
    XmlElement fit;
    for (auto child = element.first_child(); child && !fit; child = child.next_sibling()) {
      auto name = xml_local_name(child);
      if (child.type() == pugi::node_element && (name == "normAutofit" || name == "spAutoFit" || name == "noAutofit")) {
        fit = child;
      }
    }
    if (!fit) continue;
    if (xml_local_name(fit) == "normAutofit") {
      // The attribute counts in thousandths of a percent: 62500 becomes a factor of 0.625.
      if (auto scale = read_trimmed_number_attribute(fit, "fontScale")) frame.font_scale = static_cast<float>(*scale / 100000);
      if (auto reduction = read_trimmed_number_attribute(fit, "lnSpcReduction")) {
        frame.line_spacing_reduction = static_cast<float>(*reduction / 100000);
      }
    }
    break;
  }
  frame.columns = 1;
  // Text that is no count gives one column. A zero passes through here and is raised to one by
  // render_text_body.
  if (auto columns = first_attribute(list, "numCol")) frame.columns = parse_count(*columns).value_or(1);
  frame.column_spacing = inset(list, "spcCol", 0);
  frame.left_inset = inset(list, "lIns", 91440);
  frame.top_inset = inset(list, "tIns", 45720);
  frame.right_inset = inset(list, "rIns", 91440);
  frame.bottom_inset = inset(list, "bIns", 45720);
}

unsigned paragraph_level(XmlElement paragraph) {
  auto level = read_trimmed_number_attribute(find_child_element(paragraph, "pPr"), "lvl");
  // NaN has to be caught before the clamp, which would let it through to a cast that is undefined
  // for it. Other values are limited to 0 to 8 and cut to whole levels: 12 gives 8, 2.7 gives 2.
  if (!level || std::isnan(*level)) return 0;
  return static_cast<unsigned>(std::clamp(*level, 0.0, 8.0));
}

}  // namespace

std::vector<XmlElement> collect_body_properties(XmlElement own_body_properties, const std::vector<XmlElement>& chain) {
  std::vector<XmlElement> list;
  if (own_body_properties) list.push_back(own_body_properties);
  // Starts at 1 because chain[0] is the shape itself, whose own element was passed separately and
  // already heads the list.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (auto properties = find_child_element(find_child_element(chain[i], "txBody"), "bodyPr")) list.push_back(properties);
  }
  return list;
}

void collect_paragraph_runs(const SlideContext& context, XmlElement paragraph, const ParagraphProperties& props,
                            std::vector<TextRun>& runs) {
  for (auto child = paragraph.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto name = xml_local_name(child);
    if (name == "r" || name == "fld" || name == "br") {
      // Every run begins as a copy of the paragraph's merged defaults and then lays its own
      // properties over them, so a run that sets only bold keeps the inherited size and colour.
      RunProperties run = clone_run_properties(props.run_defaults);
      if (auto rpr = find_child_element(child, "rPr")) merge_run_properties(run, read_run_properties(context, rpr));
      if (name == "br") {
        runs.push_back({true, {}, std::move(run)});
        continue;
      }
      std::string text;
      if (auto t = find_child_element(child, "t")) append_descendant_text(t, text);
      // The text stored in a slide number field may be stale, so it is replaced by the number of
      // the slide being drawn. Other fields keep their stored text.
      if (name == "fld" && find_attribute(child, "type") == std::optional<std::string_view>("slidenum")) {
        text = std::to_string(context.slide_number);
      }
      runs.push_back({false, std::move(text), std::move(run)});
    } else if (name == "AlternateContent") {
      // Just one branch is read, since both describe the same content and reading both would
      // double the text. Choice serves only when there is no Fallback.
      auto branch = find_child_element(child, "Fallback");
      if (!branch) branch = find_child_element(child, "Choice");
      if (branch) collect_paragraph_runs(context, branch, props, runs);
    }
  }
}

std::optional<TextFrame> render_shape_text(SlideContext& context, XmlElement body, const std::vector<XmlElement>& chain,
                                           int kind, std::optional<RunProperties> inherited,
                                           const std::optional<RunProperties>& second) {
  auto paragraphs = collect_child_elements(body, "p");
  if (!has_visible_text(paragraphs)) return std::nullopt;
  // The charge is made before any run is built. It counts the paragraphs plus their direct child
  // elements: two paragraphs with three children and one child charge 2 + 4 = 6.
  std::uint64_t runs = paragraphs.size();
  for (auto p : paragraphs) runs += collect_element_children(p).size();
  charge_text_runs(context, runs);
  TextFrame frame;
  read_body_properties(collect_body_properties(find_child_element(body, "bodyPr"), chain), frame);

  XmlElement default_style =
      context.presentation ? find_child_element(context.presentation->presentation_root, "defaultTextStyle") : XmlElement();
  static constexpr std::string_view kMasterStyles[] = {"titleStyle", "bodyStyle", "otherStyle"};
  // The clamp keeps the index inside the three names for any kind.
  XmlElement master_style =
      find_child_element(find_child_element(context.master_root, "txStyles"), kMasterStyles[std::clamp(kind, 0, 2)]);
  const std::string& latin = kind == 0 ? context.major_font : context.minor_font;
  const std::string& east_asian = kind == 0 ? context.major_font_east_asian : context.minor_font_east_asian;
  // The list styles of the chain and of the body, looked up once: a body of many paragraphs would
  // otherwise walk its own children again for every paragraph.
  std::vector<XmlElement> chain_styles;
  // Walks from the farthest ancestor to the nearest and leaves out chain[0]: a chain of three
  // gives 2, then 1. This is the reverse of collect_body_properties, because there the first match
  // wins while here later styles are laid over earlier ones.
  for (std::size_t i = chain.size(); i-- > 1;) {
    chain_styles.push_back(find_child_element(find_child_element(chain[i], "txBody"), "lstStyle"));
  }
  const XmlElement body_style = find_child_element(body, "lstStyle");

  for (auto p : paragraphs) {
    TextParagraph paragraph;
    paragraph.level = paragraph_level(p);
    ParagraphProperties& props = paragraph.props;
    // From here the layers go on from weakest to strongest: presentation defaults, master style,
    // the two caller overrides, the chain, the body's own list style, and last the paragraph's
    // properties. Moving a step changes which one wins.
    read_list_style_level(context, props, default_style, paragraph.level);
    read_list_style_level(context, props, master_style, paragraph.level);
    if (inherited) merge_run_properties(props.run_defaults, *inherited);
    if (second) merge_run_properties(props.run_defaults, *second);
    for (XmlElement style : chain_styles) read_list_style_level(context, props, style, paragraph.level);
    read_list_style_level(context, props, body_style, paragraph.level);
    if (auto ppr = find_child_element(p, "pPr")) merge_paragraph_properties(props, read_paragraph_properties(context, ppr));
    // The context's fonts only fill a gap, so they come after all merging; set earlier, they could
    // not be told from a font that a style had asked for.
    if (!props.run_defaults.latin_font) props.run_defaults.latin_font = latin;
    if (!props.run_defaults.east_asian_font && !east_asian.empty()) props.run_defaults.east_asian_font = east_asian;

    collect_paragraph_runs(context, p, props, paragraph.runs);
    // Starts from the same defaults as the runs. The layout takes the height of an empty paragraph
    // from these properties.
    paragraph.end_props = clone_run_properties(props.run_defaults);
    if (auto end = find_child_element(p, "endParaRPr")) {
      merge_run_properties(paragraph.end_props, read_run_properties(context, end));
    }
    frame.paragraphs.push_back(std::move(paragraph));
  }
  return frame;
}

}  // namespace quorla

// Outlines: merging the sources of a shape's line, line ends, dashes and cell borders.
#include "slides/outline.h"

#include <cmath>
#include <limits>

#include "slides/number.h"

namespace quorla {

namespace {

struct DashPreset {
  std::string_view name;
  std::vector<float> pattern;
};

const std::vector<DashPreset>& dash_presets() {
  static const std::vector<DashPreset> presets = {
      {"dash", {4, 3}},           {"dot", {1, 3}},           {"dashDot", {4, 3, 1, 3}},
      {"lgDash", {8, 3}},         {"lgDashDot", {8, 3, 1, 3}}, {"lgDashDotDot", {8, 3, 1, 3, 1, 3}},
      {"sysDash", {3, 1}},        {"sysDot", {1, 1}},        {"sysDashDot", {3, 1, 1, 1}},
      {"sysDashDotDot", {3, 1, 1, 1, 1, 1}},
  };
  return presets;
}

// The first child that can be a line's fill: solidFill, gradFill, pattFill or noFill.
XmlElement line_fill_element(XmlElement ln) {
  for (auto child = ln.first_child(); child; child = child.next_sibling()) {
    auto name = xml_local_name(child);
    if (child.type() == pugi::node_element &&
        (name == "solidFill" || name == "gradFill" || name == "pattFill" || name == "noFill")) {
      return child;
    }
  }
  return {};
}

std::string join_with_spaces(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::uint64_t index_attribute(XmlElement element) {
  auto value = read_trimmed_number_attribute(element, "idx");
  if (!value || std::isnan(*value) || *value <= 0) return 0;
  if (*value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::optional<StyleReference> read_style_reference(const SlideContext& context, XmlElement style,
                                                   std::string_view reference_name) {
  auto reference = find_child_element(style, reference_name);
  if (!reference) return std::nullopt;
  return StyleReference{index_attribute(reference), read_child_colour(reference, context.theme_colours, std::nullopt)};
}

std::vector<XmlElement> collect_shape_outlines(const std::vector<XmlElement>& chain) {
  std::vector<XmlElement> out;
  for (auto shape : chain) {
    if (auto ln = find_child_element(find_child_element(shape, "spPr"), "ln")) out.push_back(ln);
  }
  return out;
}

std::vector<std::string> format_dash_array(const std::vector<float>& pattern, float width) {
  std::vector<std::string> out;
  for (float n : pattern) out.push_back(format_svg_number(n * std::max(width, 0.5f)));
  return out;
}

std::optional<LineEnd> read_line_end(const std::vector<OutlineSource>& sources, std::string_view end_name) {
  for (const auto& source : sources) {
    auto end = find_child_element(source.element, end_name);
    if (!end) continue;
    auto type = find_attribute(end, "type");
    if (!type || *type == "none") return std::nullopt;
    return LineEnd{std::string(*type), std::string(find_attribute(end, "w").value_or("med")),
                   std::string(find_attribute(end, "len").value_or("med"))};
  }
  return std::nullopt;
}

std::optional<LineStyle> read_outline(SlideContext& context, const std::vector<XmlElement>& chain, XmlElement style) {
  std::vector<OutlineSource> sources;
  XmlElement own;
  if (!chain.empty()) own = find_child_element(find_child_element(chain.front(), "spPr"), "ln");
  if (own) sources.push_back({own, std::nullopt});
  if (auto reference = read_style_reference(context, style, "lnRef")) {
    if (auto entry = find_theme_style_entry(context.theme_root, "lnStyleLst", reference->index)) {
      sources.push_back({entry, reference->colour});
    }
  }
  for (auto ln : collect_shape_outlines(chain)) {
    if (ln != own) sources.push_back({ln, std::nullopt});
  }
  if (sources.empty()) return std::nullopt;

  LineStyle line;
  bool has_fill = false;
  for (const auto& source : sources) {
    auto element = line_fill_element(source.element);
    if (!element) continue;
    auto fill = read_fill(context, element, source.placeholder_colour, "");
    if (!fill) continue;
    if (fill->kind == SlideFill::Kind::none) return std::nullopt;
    line.fill = *fill;
    has_fill = true;
    break;
  }
  if (!has_fill) return std::nullopt;

  for (const auto& source : sources) {
    if (auto w = read_trimmed_number_attribute(source.element, "w")) {
      line.width = static_cast<float>(*w / 12700);
      break;
    }
  }
  for (const auto& source : sources) {
    auto val = find_attribute(find_child_element(source.element, "prstDash"), "val");
    if (!val) continue;
    for (const auto& preset : dash_presets()) {
      if (preset.name == *val) line.dash_array = join_with_spaces(format_dash_array(preset.pattern, line.width));
    }
    break;
  }
  for (const auto& source : sources) {
    auto cap = find_attribute(source.element, "cap");
    if (!cap) continue;
    line.cap = *cap == "sq" ? "square" : *cap == "rnd" ? "round" : "butt";
    break;
  }
  auto any_child = [&](std::string_view name) {
    for (const auto& source : sources) {
      if (find_child_element(source.element, name)) return true;
    }
    return false;
  };
  line.join = any_child("round") ? "round" : any_child("bevel") ? "bevel" : "miter";
  line.head_end = read_line_end(sources, "headEnd");
  line.tail_end = read_line_end(sources, "tailEnd");
  return line;
}

std::optional<LineStyle> read_cell_border(SlideContext& context, XmlElement border,
                                          const std::optional<SlideColour>& placeholder_colour) {
  auto element = line_fill_element(border);
  if (!element) return std::nullopt;
  auto fill = read_fill(context, element, placeholder_colour, "");
  if (!fill || fill->kind == SlideFill::Kind::none) return std::nullopt;
  LineStyle line;
  line.fill = *fill;
  if (auto w = read_trimmed_number_attribute(border, "w")) {
    line.width = static_cast<float>(*w / 12700);
    if (!(line.width > 0)) return std::nullopt;
  }
  auto dash = find_attribute(find_child_element(border, "prstDash"), "val");
  if (dash && *dash != "solid") {
    line.dash_array = format_svg_number(3 * line.width) + " " + format_svg_number(2 * line.width);
  }
  return line;
}

}  // namespace quorla

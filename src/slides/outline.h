// Outlines of shapes and table cells: the ln of the shape, the theme line its style points to and
// the lines of the placeholders it inherits from, merged property by property into one LineStyle;
// and the single-element borders of table cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slides/context.h"
#include "slides/fills.h"

namespace quorla {

// One arrow head or tail: the type, width and length texts as written ("med" when absent).
struct LineEnd {
  std::string kind;
  std::string width = "med";
  std::string length = "med";
  bool operator==(const LineEnd&) const = default;
};

struct LineStyle {
  std::optional<std::string> dash_array;  // SVG stroke-dasharray; absent for a solid line
  std::optional<LineEnd> head_end;
  std::optional<LineEnd> tail_end;
  SlideFill fill;            // solid or gradient in practice; never none
  std::string cap = "butt";  // butt, square, round
  std::string join = "miter";  // round, bevel, miter
  float width = 0.75f;       // points
};

// A style reference (lnRef, fillRef, effectRef, fontRef): its index (negative and unreadable 0,
// saturating) and its colour.
struct StyleReference {
  std::uint64_t index = 0;
  std::optional<SlideColour> colour;
};
std::optional<StyleReference> read_style_reference(const SlideContext& context, XmlElement style,
                                                   std::string_view reference_name);

// The chain's shapes' spPr/ln elements, in chain order.
std::vector<XmlElement> collect_shape_outlines(const std::vector<XmlElement>& chain);

// The outline of a shape: own ln, theme line of the style's lnRef, inherited lines; none for no line.
std::optional<LineStyle> read_outline(SlideContext& context, const std::vector<XmlElement>& chain, XmlElement style);

struct OutlineSource {
  XmlElement element;
  std::optional<SlideColour> placeholder_colour;
};
std::optional<LineEnd> read_line_end(const std::vector<OutlineSource>& sources, std::string_view end_name);

// Each pattern number times max(width, 0.5), by the SVG number rule.
std::vector<std::string> format_dash_array(const std::vector<float>& pattern, float width);

// One border line of a table cell (or a table style's ln, or a theme line entry).
std::optional<LineStyle> read_cell_border(SlideContext& context, XmlElement border,
                                          const std::optional<SlideColour>& placeholder_colour);

}  // namespace quorla

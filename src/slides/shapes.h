// Shapes and connectors: placement and inheritance, geometry, fill (own, inherited, or from the
// theme's style matrix), outline, outer shadow, fill overlay, line-end markers and text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "slides/geometry.h"
#include "slides/outline.h"
#include "slides/shape_tree.h"

namespace quorla {

void render_shape(const DrawArgs& args, XmlElement shape);

// The outer shadow of the chain's effect list, else of the style's effectRef.
void render_shape_effects(SlideContext& context, const std::vector<XmlElement>& chain, XmlElement style,
                          const ShapeBox& box, const std::vector<GeometryPath>& paths, bool has_fill, bool has_outline,
                          float outline_width, std::string& out);
void render_outer_shadow(SlideContext& context, XmlElement shadow, const std::optional<SlideColour>& placeholder_colour,
                         const ShapeBox& box, const std::vector<GeometryPath>& paths, bool has_fill, bool has_outline,
                         float outline_width, std::string& out);

// stroke, stroke-width, and the cap, join and dash attributes that differ from SVG's defaults.
std::string write_stroke_attributes(SlideContext& context, const LineStyle& line, float width, float height);

// The fill of a shape's style: its fillRef's theme entry (phClr = the reference's colour), else the
// reference's colour; none without a style, a fillRef or with index 0.
std::optional<SlideFill> read_style_fill(SlideContext& context, XmlElement style);

}  // namespace quorla

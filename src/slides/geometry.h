// Shape geometry: the outline of a shape from its preset or custom DrawingML geometry, as SVG path
// data in the shape box's own points ((0, 0) its top left corner), with the box its text is laid out
// in and the end points of open paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "slides/path.h"
#include "slides/xml.h"

namespace quorla {

struct GeometryPath {
  std::string d;
  bool filled = true;
  bool stroked = true;
};

struct TextRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The ends of an open outline: where it starts (head) and the point it leaves towards
// (head_from), where it ends (tail) and the point it arrives from (tail_from).
struct LineEnds {
  PointF head, head_from, tail, tail_from;
};

struct ShapeGeometry {
  std::vector<GeometryPath> paths;
  TextRect text_rect;
  std::optional<LineEnds> line_ends;
  std::uint64_t commands = 0;  // path commands read from a custom geometry: what drawing it costs
};

// Adjust values of a preset shape (avLst gd name -> value in 100000ths or 60000ths of a degree).
using AdjustValues = std::unordered_map<std::string, float>;

// The adjust values of a prstGeom: every gd of every avLst child whose formula is "val N".
AdjustValues read_preset_adjust_values(XmlElement preset_geometry);
// The geometry of a preset at a size; a name outside the catalogue (compared case-sensitively)
// gives the box as one closed path.
ShapeGeometry build_preset_shape_path(std::string_view name, float width, float height, const AdjustValues& adjust);

// The guide table of a custGeom at a size: the built-in guides, then avLst and gdLst evaluated once
// in document order. Lengths in EMU.
GuideTable build_guide_table(XmlElement custom_geometry, float width, float height);
// One shape-guide formula ("*/ w 1 2") against the guides defined so far; 0 for anything it cannot read.
double evaluate_guide_formula(std::string_view formula, const GuideTable& guides);
// A custGeom evaluated at a size.
ShapeGeometry evaluate_custom_geometry(XmlElement custom_geometry, float width, float height);

// The outline of a shape from the first of its elements (the shape, then the placeholders it
// inherits from) whose spPr holds a custGeom or prstGeom; the box when none does.
ShapeGeometry build_shape_geometry(const std::vector<XmlElement>& chain, float width, float height);

// Every name of the preset catalogue, in catalogue order.
const std::vector<std::string_view>& preset_shape_names();

}  // namespace quorla

// Shape geometry: the outline of a shape from its preset or custom DrawingML geometry, as SVG path
// data in the shape box's own points ((0, 0) its top left corner), with the box its text is laid out
// in and the end points of open paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

struct LineEnds {
  PointF head, head_from, tail, tail_from;
};

struct ShapeGeometry {
  std::vector<GeometryPath> paths;
  TextRect text_rect;
  std::optional<LineEnds> line_ends;
};

// The adjust values (avLst gd name -> value) of a prstGeom.
GuideTable read_preset_adjust_values(XmlElement preset_geometry);
// The geometry of a preset at a size; a name it does not know gives one closed path around the box.
ShapeGeometry build_preset_shape_path(std::string_view name, float width, float height, const GuideTable& adjust);
// A custGeom evaluated at a size.
ShapeGeometry evaluate_custom_geometry(XmlElement custom_geometry, float width, float height);

}  // namespace quorla

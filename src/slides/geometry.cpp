// Shape geometry. The preset catalogue and the custom geometry evaluator are not built yet: every
// shape is drawn as the box it occupies, the outline the contract gives for a name it does not know.
#include "slides/geometry.h"

namespace quorla {

namespace {

ShapeGeometry whole_box(float width, float height) {
  ShapeGeometry geometry;
  std::string d;
  write_polyline_path(d, {{0, 0}, {width, 0}, {width, height}, {0, height}});
  geometry.paths.push_back({std::move(d), true, true});
  geometry.text_rect = {0, 0, width, height};
  return geometry;
}

}  // namespace

GuideTable read_preset_adjust_values(XmlElement) { return {}; }

ShapeGeometry build_preset_shape_path(std::string_view, float width, float height, const GuideTable&) {
  return whole_box(width, height);
}

ShapeGeometry evaluate_custom_geometry(XmlElement, float width, float height) { return whole_box(width, height); }

}  // namespace quorla

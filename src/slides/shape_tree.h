// The shape trees of slides, layouts and masters: each drawable child handed to the routine that
// draws it, through the coordinate mapping of the enclosing groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "slides/context.h"
#include "slides/fills.h"
#include "slides/xml.h"

namespace quorla {

// Maps an EMU coordinate of the current space to slide EMU: X = x * scale_x + offset_x.
struct GroupTransform {
  double scale_x = 1, scale_y = 1, offset_x = 0, offset_y = 0;
};

// Where an object is drawn, in slide points.
struct ShapeBox {
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;  // degrees clockwise
  bool flip_h = false, flip_v = false;
};

// Draws each element child of `parent` (an spTree or a group) into `out`.
void render_shape_tree_children(SlideContext& context, XmlElement parent, std::string_view part_path, bool is_slide,
                                const GroupTransform& transform, const std::optional<SlideFill>& group_fill,
                                std::string& out);

}  // namespace quorla

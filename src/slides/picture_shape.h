// Pictures placed on slides (pic elements): the picture fill clipped to the shape's geometry unless
// that is a plain box, a background fill, a grey filter, the outline and the outer shadow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "slides/shape_tree.h"

namespace quorla {

// `box`: the box a graphic frame gives; without one the picture's own placement is used.
void render_picture(SlideContext& context, XmlElement pic, std::string_view part_path, bool is_slide,
                    const GroupTransform& transform, const std::optional<ShapeBox>& box, std::string& out);

}  // namespace quorla

// Charts on slides, drawn from the values cached in their chart parts.
#pragma once

#include <string>
#include <string_view>

#include "slides/context.h"
#include "slides/shape_tree.h"

namespace quorla {

// Draws the chart part into `out` and reports true; false (nothing written) when the part cannot be drawn.
bool render_chart(SlideContext& context, std::string_view chart_path, const ShapeBox& box, std::string& out);

}  // namespace quorla

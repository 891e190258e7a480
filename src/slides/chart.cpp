// Charts. Until the chart renderer is built no chart is drawn, and a chart's frame shows its
// fallback picture when it has one.
#include "slides/chart.h"

namespace quorla {

bool render_chart(SlideContext&, std::string_view, const ShapeBox&, std::string&) { return false; }

}  // namespace quorla

// Gradient stops: one gs element read as a stop, the stops of a gsLst, and their order.
#pragma once

#include <optional>
#include <vector>

#include "slides/colour.h"
#include "slides/xml.h"

namespace quorla {

struct GradientStop {
  float position = 0;  // fraction of the gradient: the pos attribute / 100000, not clamped
  SlideColour colour;
  bool operator==(const GradientStop&) const = default;
};

// A gs element: nothing without a readable colour child; a missing or unreadable pos is 0.
std::optional<GradientStop> read_gradient_stop(const ThemeColours& theme,
                                               const std::optional<SlideColour>& placeholder_colour, XmlElement gs);

// The stops of every gs child of a gsLst, in document order (children without a colour dropped).
std::vector<GradientStop> collect_gradient_stops(XmlElement gs_list, const ThemeColours& theme,
                                                 const std::optional<SlideColour>& placeholder_colour);

// Ascending by position, stable (equal positions keep their order); a stop whose position is not a
// number goes after every other.
void order_gradient_stops(std::vector<GradientStop>& stops);

}  // namespace quorla

// Reading and ordering gradient stops.
#include "slides/gradient.h"

#include <algorithm>
#include <cmath>

namespace quorla {

// Turns the gs children of a list into gradient stops in document order, leaving out each one that
// yields no colour; sorting them by position is a separate, in-place step that collecting does not
// perform.
std::optional<GradientStop> read_gradient_stop(const ThemeColours& theme,
                                               const std::optional<SlideColour>& placeholder_colour, XmlElement gs) {
  auto colour = read_child_colour(gs, theme, placeholder_colour);
  if (!colour) return std::nullopt;
  float position = 0;
  // A pos of 50000 becomes 0.5; without a readable pos the stop stays at 0, and values outside 0
  // to 1 are not clamped.
  if (auto pos = read_number_attribute(gs, "pos")) position = static_cast<float>(*pos) / 100000.0f;
  return GradientStop{position, *colour};
}

std::vector<GradientStop> collect_gradient_stops(XmlElement gs_list, const ThemeColours& theme,
                                                 const std::optional<SlideColour>& placeholder_colour) {
  std::vector<GradientStop> stops;
  for (auto gs : collect_child_elements(gs_list, "gs")) {
    if (auto stop = read_gradient_stop(theme, placeholder_colour, gs)) stops.push_back(*stop);
  }
  return stops;
}

// Stops at equal positions keep their relative order, so two at 0.5 still form a hard edge the
// same way round.
void order_gradient_stops(std::vector<GradientStop>& stops) {
  // A total order: a plain < on NaN breaks the strict weak ordering the sort relies on.
  std::stable_sort(stops.begin(), stops.end(), [](const GradientStop& a, const GradientStop& b) {
    // NaN positions compare equal to each other and after every number, so they gather at the end.
    if (std::isnan(a.position)) return false;
    return std::isnan(b.position) || a.position < b.position;
  });
}

}  // namespace quorla

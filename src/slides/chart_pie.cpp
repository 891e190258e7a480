// Pie and doughnut plots: the chart's first series as slices or ring segments, then their labels.
#include <cmath>

#include <fmt/format.h>

#include "slides/chart_model.h"
#include "slides/chart_number.h"
#include "slides/number.h"

namespace quorla {
namespace {

// Draws the first series of a pie or doughnut chart as SVG paths, one for each positive value.
// render_pie_chart reads the hole and the start angle from the chart group, totals the positive
// values, and then walks them once, carrying the current angle from slice to slice. Labels are
// gathered in a separate string during that walk and appended after the last slice, so that no
// slice covers them.
std::optional<float> float_val(XmlElement element) {
  auto val = find_attribute(element, "val");
  if (!val) return std::nullopt;
  auto parsed = parse_decimal(*val);
  if (!parsed) return std::nullopt;
  return static_cast<float>(*parsed);
}

// Whole percent, ties to even.
std::string format_percent(double fraction) { return format_number_with_code(fraction * 100, "0") + "%"; }

}  // namespace

// Returns with chart_svg untouched when there is no series, no positive value or an infinite
// total.
void render_pie_chart(ChartContext& context) {
  if (context.series.empty()) return;
  const ChartSeries& s = context.series.front();
  const bool doughnut = xml_local_name(s.group) == "doughnutChart";
  float hole = 0;
  if (doughnut) {
    float size = 50;
    // The clamp below would turn a NaN into 10, so it is rejected here and the default of 50
    // stays.
    if (auto v = float_val(find_chart_child(s.group, "holeSize")); v && !std::isnan(*v)) size = *v;
    // The hole is a fraction of the outer radius, from 0.1 to 0.9. Zero is left to plain pies,
    // which the tests on `hole` below rely on.
    hole = std::min(90.0f, std::max(10.0f, size)) / 100;
  }
  float start = -1.5707964f;
  if (auto v = float_val(find_chart_child(s.group, "firstSliceAng")); v && std::isfinite(*v)) {
    // Degrees become radians, less a quarter turn, so that 0 points up. As y grows downward,
    // angles run clockwise: 90 points right.
    start = *v * 0.017453292f - 1.5707964f;
  }
  if (s.values.empty()) return;
  double total = 0;
  for (const auto& v : s.values) {
    // Negative, absent and NaN values do not count toward the total.
    if (v && *v > 0) total += *v;
  }
  if (!(total > 0) || !std::isfinite(total)) return;

  bool group_value = false, group_percent = false, group_category = false;
  if (auto labels = find_chart_child(s.group, "dLbls")) {
    group_value = read_chart_flag(find_chart_child(labels, "showVal"));
    group_percent = read_chart_flag(find_chart_child(labels, "showPercent"));
    group_category = read_chart_flag(find_chart_child(labels, "showCatName"));
  }
  const PlotRect& plot = context.plot;
  const float w = plot.right - plot.left, h = plot.bottom - plot.top;
  // The circle fills 92% of the shorter side: a 300 by 200 plot gives a radius of 92.
  const float r = std::max(std::min(w, h) * 0.5f * 0.92f, 1.0f);
  const float cx = (plot.left + plot.right) * 0.5f, cy = (plot.top + plot.bottom) * 0.5f;
  const float ri = r * hole;
  SlideColour border = kOpaqueWhite;
  float border_width = 1;
  if (s.line.kind == ChartLine::Kind::solid) {
    border = s.line.colour;
    border_width = s.line.width;
  }
  auto px = [&](float a, float radius) { return n(cx + radius * std::cos(a)); };
  auto py = [&](float a, float radius) { return n(cy + radius * std::sin(a)); };

  std::string labels;
  std::string& out = context.chart_svg;
  for (std::size_t j = 0; j < s.values.size(); ++j) {
    // This must match the test used for the total, or the slices would not close the circle. The
    // index still advances, so colours and categories stay with their values.
    if (!s.values[j] || !(*s.values[j] > 0)) continue;
    const double value = *s.values[j];
    const double fraction = value / total;
    const float sweep = static_cast<float>(fraction) * 6.2831855f;
    // Tells the SVG arc to take the longer way round once a slice exceeds half a turn.
    const int large = sweep > 3.1415927f ? 1 : 0;
    const float end = start + sweep;
    SlideColour colour = pick_series_colour(context.slide.theme_colours, j);
    for (const auto& o : s.point_colours) {
      if (o.index == j) {
        if (o.colour) colour = *o.colour;
        break;
      }
    }
    std::string d;
    // An arc that ends where it starts is not drawn in SVG, so a full circle is made of two half
    // arcs. The limit lies slightly below a full turn to catch rounding.
    if (sweep >= 6.2830853f) {
      d = fmt::format("M{0} {1}A{2} {2} 0 1 1 {3} {1}A{2} {2} 0 1 1 {0} {1}Z", n(cx - r), n(cy), n(r), n(cx + r));
      if (hole > 0) {
        // The inner circle runs the opposite way, so the default fill rule leaves the hole empty.
        d += fmt::format("M{0} {1}A{2} {2} 0 1 0 {3} {1}A{2} {2} 0 1 0 {0} {1}Z", n(cx - ri), n(cy), n(ri), n(cx + ri));
      }
    } else if (hole > 0) {
      // Follows the outer arc forward, steps in to the inner radius and returns along it in the
      // opposite direction.
      d = fmt::format("M{} {}A{} {} 0 {} 1 {} {}L{} {}A{} {} 0 {} 0 {} {}Z", px(start, r), py(start, r), n(r), n(r), large,
                      px(end, r), py(end, r), px(end, ri), py(end, ri), n(ri), n(ri), large, px(start, ri),
                      py(start, ri));
    } else {
      d = fmt::format("M{} {}L{} {}A{} {} 0 {} 1 {} {}Z", n(cx), n(cy), px(start, r), py(start, r), n(r), n(r), large,
                      px(end, r), py(end, r));
    }
    fmt::format_to(std::back_inserter(out), R"(<path d="{}"{}{} stroke-width="{}"/>)", d,
                   write_paint_attribute(colour, "fill"), write_paint_attribute(border, "stroke"), n(border_width));

    // The series' flags and the group's, either one turning a part on; the labels of single
    // points (dLbl) are not read.
    const bool show_value = s.show_value || group_value, show_percent = s.show_percent || group_percent,
               show_category = s.show_category_name || group_category;
    if (show_value || show_percent || show_category) {
      std::vector<std::string> parts;
      if (show_category) parts.push_back(j < context.categories.size() ? context.categories[j] : std::string());
      if (show_value) parts.push_back(format_number_with_code(value, s.format_code));
      if (show_percent) parts.push_back(format_percent(fraction));
      std::string text;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) text += ", ";
        text += parts[k];
      }
      const float mid = (start + end) * 0.5f;
      // Ring labels sit midway between the two radii: with r = 100 and a hole of 0.5 that is 75.
      // Pie labels sit at 65% of the radius.
      const float distance = hole > 0 ? (1 + hole) * r * 0.5f : 0.65f * r;
      ChartTextStyle style = context.text_style;
      const float luminance = 0.299f * colour.red + 0.587f * colour.green + 0.114f * colour.blue;
      // Light text goes on dark slices and dark text on light ones, judged by the slice's weighted
      // brightness.
      style.colour = luminance < 0.55f ? kOpaqueWhite : kOpaqueBlack;
      write_chart_text(labels, text, style, cx + std::cos(mid) * distance, cy + std::sin(mid) * distance, 'm');
    }
    // Reached just for drawn slices, so skipped values take up no angle.
    start = end;
  }
  out += labels;
}

}  // namespace quorla

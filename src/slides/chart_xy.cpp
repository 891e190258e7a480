// Bar, column, line, area and scatter plots: the axes, value range and scale, gridlines, tick and
// category labels, and the series of every chart group drawn into one laid-out frame.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "slides/chart_model.h"
#include "slides/chart_number.h"
#include "slides/number.h"

namespace quorla {
namespace {

// Draws charts that have a value axis, all chart groups sharing one frame. render_xy_chart finds
// the axes, gathers the value range, derives the scale and tick labels, trims the plot box to make
// room for them, and then fills a PlotFrame for the group drawers. value_position and
// category_coordinate turn data into coordinates from that frame, so it must be complete before a
// group is drawn. Gridlines and tick labels go beneath the series, axis lines and category labels
// above. Value labels of bars and lines collect in deferred_labels and are written last.
struct PlotFrame {
  float left = 0, top = 0, right = 0, bottom = 0;
  // When set, values run from left to right and categories from bottom to top.
  bool horizontal = false;
  AxisScale scale;
  std::size_t category_count = 0;
  std::size_t count = 1;  // category_count, at least 1
  // Length of one category's slot along the category axis: 400 across five categories gives 80.
  float band = 0;
  // True places categories at the centres of their slots; false spreads them from edge to edge.
  bool between = true;
  bool reversed = false;
  // Coordinate of the value zero, or of the nearer edge when the scale does not include zero.
  float baseline = 0;
  XmlElement category_axis;
  ChartTextStyle category_style;
  bool category_labels_shown = false;
  std::string deferred_labels;
};

using SeriesPair = std::pair<std::size_t, const ChartSeries*>;

// Values beyond the axis range stop at the edge of the plot. The scale's maximum must lie above
// its minimum, as their difference is the divisor. In an upright frame the result is counted up
// from the bottom because y grows downward.
float value_position(const PlotFrame& f, double v) {
  const double clamped = std::clamp(v, f.scale.min, f.scale.max);
  const float t = static_cast<float>((clamped - f.scale.min) / (f.scale.max - f.scale.min));
  return f.horizontal ? f.left + (f.right - f.left) * t : f.bottom - (f.bottom - f.top) * t;
}

float category_coordinate(const PlotFrame& f, std::size_t i) {
  const float length = f.horizontal ? f.bottom - f.top : f.right - f.left;
  // Reversal mirrors the index: with five categories, 0 becomes 4. It needs i below count, as the
  // subtraction is unsigned.
  const float index = static_cast<float>(f.reversed ? (f.count - 1) - i : i);
  float offset;
  // With a band of 80 the first centre lies at 40. Edge to edge, five categories over 400 lie at
  // 0, 100, 200, 300 and 400. A lone category goes to the middle, as count - 1 would be a zero
  // divisor.
  if (f.between) offset = (index + 0.5f) * f.band;
  else if (f.category_count < 2) offset = 0.5f * f.band;
  else offset = index * length / static_cast<float>(f.count - 1);
  return f.horizontal ? f.bottom - offset : f.left + offset;
}

std::string format_point_path(const std::vector<std::pair<float, float>>& points) {
  std::string d;
  for (std::size_t i = 0; i < points.size(); ++i) {
    d += i == 0 ? 'M' : 'L';
    d += n(points[i].first);
    d += ' ';
    d += n(points[i].second);
  }
  return d;
}

std::string format_line_to(float x, float y) { return "L" + n(x) + " " + n(y); }

// Walks the points from last to first, so a path that ran forward along one edge can return along
// another.
void append_reversed_point_lines(const std::vector<std::pair<float, float>>& points, std::string& text) {
  for (auto it = points.rbegin(); it != points.rend(); ++it) text += format_line_to(it->first, it->second);
}

// Returns a view, so the fallback must outlive its use; the callers pass string literals.
std::string_view attribute_or(XmlElement element, std::string_view name, std::string_view fallback) {
  return find_attribute(element, name).value_or(fallback);
}

// An absent element or value counts as clustered. The drawing code tests for just the two stacked
// names and treats other groupings alike.
std::string grouping_of(XmlElement group) {
  auto grouping = find_chart_child(group, "grouping");
  if (!grouping) return "clustered";
  return std::string(attribute_or(grouping, "val", "clustered"));
}

std::optional<double> number_val(XmlElement element) {
  auto val = find_attribute(element, "val");
  if (!val) return std::nullopt;
  auto parsed = parse_decimal(*val);
  // NaN is rejected because it would pass through the clamps of the callers and spoil the bar
  // widths.
  if (!parsed || std::isnan(*parsed)) return std::nullopt;
  return parsed;
}

// Reads an axis's `delete` element. The element without a value means deleted; no element means
// kept.
bool is_deleted_series(XmlElement del) {
  if (!del) return false;
  auto val = find_attribute(del, "val");
  return !val || (*val != "0" && *val != "false");
}

// Labels show unless the axis is absent, deleted or set to "none"; an absent position setting
// leaves them on.
bool labels_shown(XmlElement axis) {
  if (!axis || is_deleted_series(find_chart_child(axis, "delete"))) return false;
  auto pos = find_chart_child(axis, "tickLblPos");
  auto val = find_attribute(pos, "val");
  return !val || *val != "none";
}

std::string stroke_text(const ChartLine& line) {
  // An unset or absent line adds no attributes, so the bar has no outline.
  if (line.kind != ChartLine::Kind::solid) return {};
  return write_paint_attribute(line.colour, "stroke") + fmt::format(R"( stroke-width="{}")", n(line.width));
}

SlideColour point_colour(const ChartSeries& s, std::size_t i, const SlideColour& fallback) {
  for (const auto& o : s.point_colours) {
    // The first entry for the point ends the search; one without a colour yields the fallback.
    if (o.index == i) return o.colour.value_or(fallback);
  }
  return fallback;
}

// Places one bar per series and category. Unstacked series stand side by side in the category's
// slot, while stacked ones share a single position and build on running sums.
void draw_bar_group(ChartContext& context, PlotFrame& f, XmlElement group, const std::string& grouping,
                    const std::vector<SeriesPair>& pairs, bool group_shows_values, bool vary_colours) {
  float gap = 1.5f;
  // The gap is given in percent, 150 by default, and clamped to 0 to 500.
  if (auto v = number_val(find_chart_child(group, "gapWidth"))) gap = static_cast<float>(std::clamp(*v, 0.0, 500.0) / 100);
  const bool percent = grouping == "percentStacked";
  const bool stacked = grouping == "stacked" || percent;
  float overlap = 1, slots = 1;
  if (!stacked) {
    overlap = 0;
    // Overlap applies to bars standing side by side. Stacked bars keep one slot, whatever the
    // number of series.
    if (auto v = number_val(find_chart_child(group, "overlap"))) overlap = static_cast<float>(std::clamp(*v, -100.0, 100.0) / 100);
    slots = static_cast<float>(std::max<std::size_t>(pairs.size(), 1));
  }
  // A band of 100 with a gap of 1.5 leaves 40 for the bars and 60 between groups.
  const float group_width = f.band / (gap + 1);
  // Counts how many bar widths the group spans once neighbours overlap. Two bars with an overlap
  // of 0.5 span 1.5 widths, so a group of 40 has bars of 26.67, the second starting 13.33 after
  // the first.
  const float effective = slots - (slots - 1) * overlap;
  const float bar_width = group_width / std::max(effective, 0.01f);
  const float half_group = group_width / 2;
  // Positive and negative values stack apart, each away from zero: 3, -2 and 4 cover 0 to 3, 0 to
  // -2 and 3 to 7.
  std::vector<double> positive(f.count, 0), negative(f.count, 0);
  std::vector<const ChartSeries*> members;
  for (const auto& p : pairs) members.push_back(p.second);
  const std::vector<double> totals = sum_category_totals(members, 0, f.count);
  const ThemeColours& theme = context.slide.theme_colours;

  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto& [g, s] = pairs[k];
    // The palette is indexed by the position in the whole chart, not in this group, so two groups
    // do not start with the same colour.
    const SlideColour series_colour = s->fill.value_or(pick_series_colour(theme, g));
    const float offset = stacked ? 0 : static_cast<float>(k) * bar_width * (1 - overlap);
    const std::string stroke = stroke_text(s->line);
    for (std::size_t i = 0; i < f.count && i < s->values.size(); ++i) {
      // An absent value draws no bar and leaves the running sums alone.
      if (!s->values[i]) continue;
      double v = *s->values[i];
      // Shares replace the values before stacking; a total that is not positive gives a share of
      // 0.
      if (percent) v = totals[i] > 0 ? v / totals[i] : 0;
      double from = 0, to = v;
      if (stacked) {
        double& accumulator = v >= 0 ? positive[i] : negative[i];
        from = accumulator;
        to = from + v;
        accumulator = to;
      }
      // A point's own colour comes first, then the colour by category when colours vary, then that
      // of the series.
      const SlideColour colour = point_colour(*s, i, vary_colours ? pick_series_colour(theme, i) : series_colour);
      const float a = value_position(f, from), b = value_position(f, to);
      const float centre = category_coordinate(f, i);
      const std::string paint = write_paint_attribute(colour, "fill");
      float label_x, label_y;
      char anchor;
      if (f.horizontal) {
        // Slots are filled from the bottom up, so the first series is the lowest. The bar's width
        // is subtracted because a rect is placed by its top edge.
        const float y = centre + half_group - offset - bar_width;
        fmt::format_to(std::back_inserter(context.chart_svg), R"(<rect x="{}" y="{}" width="{}" height="{}"{}{}/>)",
                       n(std::min(a, b)), n(y), n(std::fabs(b - a)), n(bar_width), paint, stroke);
        label_x = b + 3;
        label_y = centre + half_group - offset - bar_width / 2;
        anchor = 's';
      } else {
        const float x = centre - half_group + offset;
        fmt::format_to(std::back_inserter(context.chart_svg), R"(<rect x="{}" y="{}" width="{}" height="{}"{}{}/>)",
                       n(x), n(std::min(a, b)), n(bar_width), n(std::fabs(b - a)), paint, stroke);
        label_x = x + bar_width / 2;
        // A stacked label sits in the middle of its segment, since the end of the bar may be
        // covered by the next one. Otherwise it sits just above the bar's end.
        label_y = stacked ? (a + b) / 2 : b - 0.7f * context.text_style.size;
        anchor = 'm';
      }
      if (s->show_value || group_shows_values) {
        // In percent mode v is already a share, which "0%" turns back into a percentage.
        write_chart_text(f.deferred_labels, format_number_with_code(v, percent ? "0%" : s->format_code),
                         context.text_style, label_x, label_y, anchor);
      }
    }
  }
}

void draw_line_group(ChartContext& context, PlotFrame& f, XmlElement group, const std::string& grouping,
                     const std::vector<SeriesPair>& pairs, bool group_shows_values) {
  const bool percent = grouping == "percentStacked";
  const bool stacked = grouping == "stacked" || percent;
  const bool area = xml_local_name(group).starts_with("area");
  std::vector<double> totals(f.count, 0), running(f.count, 0);
  for (const auto& [g, s] : pairs) {
    for (std::size_t i = 0; i < f.count && i < s->values.size(); ++i) {
      // Totals are needed in full before the first series is placed, hence the separate pass.
      if (s->values[i]) totals[i] += *s->values[i];
    }
  }
  auto marker = find_chart_child(group, "marker");
  const bool markers_on = !area && marker && read_chart_flag(marker);
  // Areas and stacks need a point in each category, so that successive edges line up. Absent
  // values then count as 0, while a plain line skips them and joins its neighbours.
  const bool zero_fill = area || stacked;
  // Holds the edge of the previous area, which becomes the lower boundary of the next stacked one.
  std::vector<std::pair<float, float>> earlier;
  const ThemeColours& theme = context.slide.theme_colours;
  // A horizontal frame swaps the axes: x from the value, y from the category.
  auto place = [&](std::size_t i, double v) {
    return f.horizontal ? std::make_pair(value_position(f, v), category_coordinate(f, i))
                        : std::make_pair(category_coordinate(f, i), value_position(f, v));
  };

  for (const auto& [g, s] : pairs) {
    SlideColour colour = s->line.kind == ChartLine::Kind::solid ? s->line.colour
                                                                : s->fill.value_or(pick_series_colour(theme, g));
    const float width = s->line.kind == ChartLine::Kind::solid ? s->line.width : 2.25f;
    std::vector<std::pair<float, float>> points;
    // Maps each point back to its category, because skipped values make the two counts differ.
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < f.count; ++i) {
      std::optional<double> v = i < s->values.size() ? s->values[i] : std::nullopt;
      if (!v) {
        if (!zero_fill) continue;
        v = 0.0;
      }
      double value = *v;
      if (percent) value = totals[i] != 0 ? value / totals[i] : 0;
      if (stacked) {
        // Sums the shares in percent mode, so positive values end at 1 in the last series.
        running[i] += value;
        value = running[i];
      }
      points.push_back(place(i, value));
      indices.push_back(i);
    }
    if (points.empty()) continue;
    const std::string d = format_point_path(points);
    if (area) {
      const SlideColour fill = s->fill.value_or(colour);
      std::string closing;
      // A stacked area closes along the previous edge, walked backwards. The first one, and any
      // unstacked area, closes along the baseline.
      if (stacked && !earlier.empty()) {
        closing = format_line_to(earlier.back().first, earlier.back().second);
        // The last point is left out because the line above has already written it.
        std::vector<std::pair<float, float>> rest(earlier.begin(), earlier.end() - 1);
        append_reversed_point_lines(rest, closing);
      } else if (f.horizontal) {
        closing = format_line_to(f.baseline, points.back().second) + format_line_to(f.baseline, points.front().second);
      } else {
        closing = format_line_to(points.back().first, f.baseline) + format_line_to(points.front().first, f.baseline);
      }
      fmt::format_to(std::back_inserter(context.chart_svg), R"(<path d="{}{}Z"{}/>)", d, closing,
                     write_paint_attribute(fill, "fill"));
      earlier = points;
      // Outlines, markers and value labels below are for line groups.
      continue;
    }
    if (s->line.kind != ChartLine::Kind::none) {
      fmt::format_to(std::back_inserter(context.chart_svg),
                     R"(<path d="{}" fill="none"{} stroke-width="{}" stroke-linejoin="round" stroke-linecap="round"/>)",
                     d, write_paint_attribute(colour, "stroke"), n(width));
    }
    // The series' own symbol overrides the group's marker switch. Any symbol other than "none" is
    // drawn as a circle.
    const std::string symbol = s->marker_symbol.value_or(markers_on ? "auto" : "none");
    if (symbol != "none") {
      const std::string paint = write_paint_attribute(s->marker_fill.value_or(colour), "fill");
      // The marker grows with the line: a width of 2.25 gives a radius of 3.15, and thin lines
      // keep at least 2.1.
      const float radius = std::max(width, 1.5f) * 1.4f;
      for (const auto& [x, y] : points) {
        fmt::format_to(std::back_inserter(context.chart_svg), R"(<circle cx="{}" cy="{}" r="{}"{}/>)", n(x), n(y),
                       n(radius), paint);
      }
    }
    if (s->show_value || group_shows_values) {
      for (std::size_t k = 0; k < points.size(); ++k) {
        const std::size_t i = indices[k];
        // Points filled in as zero get no label. The label shows the series' own value, even where
        // the point stands at a stacked sum or a share.
        if (i >= s->values.size() || !s->values[i]) continue;
        write_chart_text(f.deferred_labels, format_number_with_code(*s->values[i], s->format_code), context.text_style,
                         points[k].first, points[k].second - context.text_style.size, 'm');
      }
    }
  }
}

std::vector<double> tick_values(const AxisScale& scale) {
  std::vector<double> ticks;
  // Repeated addition drifts, so a tolerance of a millionth of a step keeps the last tick from
  // being lost. The count limit ends the loop even when the step is too small to advance.
  for (double v = scale.min; v <= scale.max + 0.000001 * scale.major_unit && ticks.size() < kMaxChartTicks;
       v += scale.major_unit) {
    ticks.push_back(v);
  }
  return ticks;
}

// The major gridlines of an axis: their own outline, else grey 0.85 at 0.75 pt.
ChartLine read_gridline_style(SlideContext& slide, XmlElement axis) {
  ChartLine grid;
  grid.kind = ChartLine::Kind::solid;
  grid.colour = SlideColour{0.85f, 0.85f, 0.85f, 1};
  grid.width = 0.75f;
  if (auto sp_pr = find_chart_child(find_chart_child(axis, "majorGridlines"), "spPr")) {
    ChartLine own = read_chart_line_style(slide, sp_pr);
    // An unset outline keeps the grey default, while an explicit "no line" replaces it and hides
    // the gridlines.
    if (own.kind != ChartLine::Kind::unset) grid = own;
  }
  return grid;
}

// Builds a horizontal scale from this group's own x values, as the frame holds a scale for y
// alone. The frame's category axis serves as the x axis here.
void draw_scatter_group(ChartContext& context, PlotFrame& f, XmlElement group, const std::vector<SeriesPair>& pairs) {
  double x_min = 0, x_max = 0;
  bool any = false;
  for (const auto& [g, s] : pairs) {
    for (const auto& x : s->x_values) {
      if (!x || std::isnan(*x)) continue;
      x_min = any ? std::min(x_min, *x) : *x;
      x_max = any ? std::max(x_max, *x) : *x;
      any = true;
    }
  }
  if (!any) {
    x_min = 0;
    // Without a usable x value, the axis runs from 0 to the number of categories.
    x_max = static_cast<double>(f.count);
  }
  const AxisScale x_scale = compute_axis_scale(x_min, x_max, f.category_axis, f.right - f.left);
  if (f.category_labels_shown) {
    std::string code = "General";
    if (auto format = find_attribute(find_chart_child(f.category_axis, "numFmt"), "formatCode")) code = *format;
    // The x labels are written here because the x scale exists just within this method;
    // render_xy_chart leaves them out for scatter charts.
    for (double v : tick_values(x_scale)) {
      const float x = f.left + (f.right - f.left) * static_cast<float>((v - x_scale.min) / (x_scale.max - x_scale.min));
      write_chart_text(context.chart_svg, format_number_with_code(v, code), f.category_style, x,
                       f.bottom + 0.8f * f.category_style.size, 'm');
    }
  }
  const std::string style(attribute_or(find_chart_child(group, "scatterStyle"), "val", "marker"));
  const PointPlacement placement{PlotRect{f.left, f.top, f.right, f.bottom}, f.horizontal, x_scale.min, x_scale.max,
                                 f.scale.min, f.scale.max};
  for (const auto& [g, s] : pairs) {
    // The colour comes from the solid line, then the marker, then the fill, and last the palette.
    SlideColour colour = s->line.kind == ChartLine::Kind::solid ? s->line.colour
                         : s->marker_fill                       ? *s->marker_fill
                         : s->fill                              ? *s->fill
                                                                : pick_series_colour(context.slide.theme_colours, g);
    const auto positions = collect_chart_point_positions(s->values, s->x_values, placement);
    bool connect;
    // A style with "line" in its name connects the points unless the line is switched off. Other
    // styles need a solid line of their own, or an unset line and "smooth" in the name:
    // "smoothMarker" connects by default, "marker" does not.
    if (style.find("line") != std::string::npos) connect = s->line.kind != ChartLine::Kind::none;
    else connect = s->line.kind == ChartLine::Kind::solid ||
                   (s->line.kind == ChartLine::Kind::unset && style.find("smooth") != std::string::npos);
    if (connect && positions.size() >= 2) {
      fmt::format_to(std::back_inserter(context.chart_svg), R"(<path d="{}" fill="none"{} stroke-width="{}"/>)",
                     format_point_path(positions), write_paint_attribute(colour, "stroke"),
                     n(s->line.kind == ChartLine::Kind::solid ? s->line.width : 2.25f));
    }
    // An unset symbol differs from "none" too, so scatter points have markers by default, unlike
    // those of line groups.
    if (s->marker_symbol != "none") {
      const std::string paint = write_paint_attribute(s->marker_fill.value_or(colour), "fill");
      for (const auto& [x, y] : positions) {
        fmt::format_to(std::back_inserter(context.chart_svg), R"(<circle cx="{}" cy="{}" r="3"{}/>)", n(x), n(y), paint);
      }
    }
  }
}

ChartLine axis_line(const SlideContext& slide, XmlElement axis, bool grey_default) {
  ChartLine line;
  if (auto sp_pr = find_chart_child(axis, "spPr")) line = read_chart_line_style(slide, sp_pr);
  // The grey default fills in for an unset line but leaves an explicit "no line" alone.
  if (line.kind == ChartLine::Kind::unset && grey_default) {
    line.kind = ChartLine::Kind::solid;
    line.colour = SlideColour{0.85f, 0.85f, 0.85f, 1};
    line.width = 0.75f;
  }
  return line;
}

}  // namespace

void render_xy_chart(ChartContext& context) {
  const auto& groups = context.groups;
  bool horizontal = false, scatter = false;
  for (XmlElement g : groups) {
    auto name = xml_local_name(g);
    if ((name == "barChart" || name == "bar3DChart")) {
      auto dir = find_attribute(find_chart_child(g, "barDir"), "val");
      // One horizontal bar group turns the whole frame, including line and area groups drawn with
      // it.
      if (dir && *dir == "bar") horizontal = true;
    }
    if (name == "scatterChart") scatter = true;
  }

  const std::vector<XmlElement> value_axes = collect_child_elements(context.plot_area, "valAx");
  XmlElement value_axis = value_axes.empty() ? XmlElement() : value_axes.front();
  XmlElement category_axis;
  for (auto child = context.plot_area.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && (xml_local_name(child) == "catAx" || xml_local_name(child) == "dateAx")) {
      category_axis = child;
      break;
    }
  }
  if (scatter) {
    // A scatter chart has two value axes, the first for x and the second for y. The first must be
    // kept as the category axis before value_axis moves on to the second.
    if (!category_axis) category_axis = value_axis;
    if (value_axes.size() > 1) value_axis = value_axes[1];
  }

  // Value range.
  double maximum = -1.7976931348623157e308, minimum = 1.7976931348623157e308;
  bool percent = false, forces_zero = false;
  for (XmlElement g : groups) {
    const std::string grouping = grouping_of(g);
    auto name = xml_local_name(g);
    // Bars and areas are drawn from zero, so the range must include it.
    if (name.starts_with("bar") || name.starts_with("area")) forces_zero = true;
    std::vector<const ChartSeries*> members;
    for (const auto& s : context.series) {
      if (s.group == g) members.push_back(&s);
    }
    if (grouping == "stacked") {
      if (context.category_count == 0) continue;
      // A stacked group without series still puts zero into the range.
      if (members.empty()) {
        maximum = std::max(maximum, 0.0);
        minimum = std::min(minimum, 0.0);
        continue;
      }
      for (std::size_t i = 0; i < context.category_count; ++i) {
        double up = 0, down = 0;
        for (const ChartSeries* s : members) {
          // Sums the two signs apart, matching how draw_bar_group stacks them.
          if (i < s->values.size() && s->values[i]) (*s->values[i] >= 0 ? up : down) += *s->values[i];
        }
        maximum = std::max(maximum, up);
        minimum = std::min(minimum, down);
      }
    } else if (grouping == "percentStacked") {
      // Shares lie between 0 and 1, so the values need not be read. The flag also selects the
      // percent format for tick labels.
      percent = true;
      maximum = std::max(maximum, 1.0);
      minimum = std::min(minimum, 0.0);
    } else {
      for (const ChartSeries* s : members) {
        for (const auto& v : s->values) {
          if (!v || std::isnan(*v)) continue;
          maximum = std::max(maximum, *v);
          minimum = std::min(minimum, *v);
        }
      }
    }
  }
  // The limits start out crossed, and they remain so when no value was found. The axis then runs
  // from 0 to 1.
  if (maximum < minimum) {
    minimum = 0;
    maximum = 1;
  }
  if (forces_zero) {
    maximum = std::max(maximum, 0.0);
    minimum = std::min(minimum, 0.0);
  }

  const ChartTextStyle value_style =
      read_chart_text_properties(context.slide, find_chart_child(value_axis, "txPr"), context.text_style);
  const ChartTextStyle category_style =
      read_chart_text_properties(context.slide, find_chart_child(category_axis, "txPr"), context.text_style);
  float left = context.plot.left, top = context.plot.top, right = context.plot.right, bottom = context.plot.bottom;
  // The scale is based on the untrimmed box. The margins depend on the tick labels, which in turn
  // depend on this scale.
  const AxisScale scale = compute_axis_scale(minimum, maximum, value_axis, horizontal ? right - left : bottom - top);

  std::string value_format;
  bool format_fixed = false;
  if (auto fmt_element = find_chart_child(value_axis, "numFmt")) {
    auto linked = find_attribute(fmt_element, "sourceLinked");
    auto code = find_attribute(fmt_element, "formatCode");
    // The axis's own code counts unless it is linked to the source data. In that case, or without
    // a code, the percent format or the first series' format is used.
    if (!(linked && *linked == "1") && code) {
      value_format = *code;
      format_fixed = true;
    }
  }
  if (!format_fixed) {
    value_format = percent ? "0%" : context.series.empty() ? "" : context.series.front().format_code;
  }
  const bool value_labels = labels_shown(value_axis);
  const bool category_labels_visible = labels_shown(category_axis);

  const std::vector<double> ticks = tick_values(scale);
  std::vector<std::string> tick_labels;
  for (double v : ticks) tick_labels.push_back(format_number_with_code(v, value_format));
  const std::vector<std::string> category_labels =
      scatter ? std::vector<std::string>() : collect_category_labels(context.categories, 0, context.category_count);

  // With an inner layout the given box is already the plot itself, so no room is taken off for
  // labels.
  if (!context.inner_layout) {
    if (horizontal) {
      if (category_labels_visible) {
        float widest = 0;
        for (const auto& l : category_labels) widest = std::max(widest, measure_chart_text(category_style, l));
        // Long category names may take up to 40% of the width: a box of 400 gives up at most 160,
        // plus the spacing of 6.
        left += std::min(widest, 0.4f * (right - left)) + 6;
      }
      if (value_labels) bottom -= 1.4f * value_style.size;
    } else {
      if (value_labels) {
        float widest = 0;
        for (const auto& l : tick_labels) widest = std::max(widest, measure_chart_text(value_style, l));
        // Tick labels end 4 left of the plot, so a spacing of 6 leaves 2 outside the widest one.
        left += 6 + widest;
      }
      // Room of 1.4 font sizes holds a line of text centred 0.8 below the plot.
      if (category_labels_visible || scatter) bottom -= 1.4f * category_style.size;
    }
    top += 4;
    right -= 4;
  }
  // Too small a box draws nothing. The negated tests also catch NaN, which would pass a plain
  // "less than 4".
  if (!(right - left >= 4) || !(bottom - top >= 4)) return;

  PlotFrame f;
  f.left = left;
  f.top = top;
  f.right = right;
  f.bottom = bottom;
  f.horizontal = horizontal;
  f.scale = scale;
  f.category_count = context.category_count;
  f.count = std::max<std::size_t>(context.category_count, 1);
  f.band = (horizontal ? bottom - top : right - left) / static_cast<float>(f.count);
  auto cross = find_attribute(find_chart_child(value_axis, "crossBetween"), "val");
  if (cross) {
    // An explicit setting wins. Without one, a chart with an area group runs from edge to edge, so
    // that the area fills the plot.
    f.between = *cross == "between";
  } else {
    f.between = !std::any_of(groups.begin(), groups.end(), [](XmlElement g) { return xml_local_name(g).starts_with("area"); });
  }
  auto orientation = find_attribute(find_chart_child(find_chart_child(category_axis, "scaling"), "orientation"), "val");
  f.reversed = orientation && *orientation == "maxMin";
  // Needs the edges and scale set above. Rounding to hundredths gives area bottoms and the axis
  // line one shared coordinate.
  f.baseline = std::round(value_position(f, 0) * 100.0f) / 100.0f;
  f.category_axis = category_axis;
  f.category_style = category_style;
  f.category_labels_shown = category_labels_visible;

  std::string& svg = context.chart_svg;
  // Does the same mapping as value_position but without clamping, as ticks come from the scale
  // itself.
  auto tick_position = [&](double v) {
    const float t = static_cast<float>((v - scale.min) / (scale.max - scale.min));
    return horizontal ? left + (right - left) * t : bottom - (bottom - top) * t;
  };
  if (value_axis && find_chart_child(value_axis, "majorGridlines")) {
    const ChartLine grid = read_gridline_style(context.slide, value_axis);
    if (grid.kind == ChartLine::Kind::solid) {
      const std::string paint = write_paint_attribute(grid.colour, "stroke");
      for (double v : ticks) {
        const float p = tick_position(v);
        if (horizontal) {
          fmt::format_to(std::back_inserter(svg), R"(<path d="M{} {}V{}"{} stroke-width="{}"/>)", n(p), n(top), n(bottom),
                         paint, n(grid.width));
        } else {
          fmt::format_to(std::back_inserter(svg), R"(<path d="M{} {}H{}"{} stroke-width="{}"/>)", n(left), n(p), n(right),
                         paint, n(grid.width));
        }
      }
    }
  }
  if (value_labels) {
    for (std::size_t i = 0; i < std::min(ticks.size(), tick_labels.size()); ++i) {
      const float p = tick_position(ticks[i]);
      if (horizontal) write_chart_text(svg, tick_labels[i], value_style, p, bottom + 0.8f * value_style.size, 'm');
      else write_chart_text(svg, tick_labels[i], value_style, left - 4, p, 'e');
    }
  }

  for (XmlElement g : groups) {
    const std::string grouping = grouping_of(g);
    std::vector<SeriesPair> pairs;
    for (std::size_t i = 0; i < context.series.size(); ++i) {
      // The index is kept with the pointer for the palette. The pointers stay valid because the
      // series list is not changed while drawing.
      if (context.series[i].group == g) pairs.emplace_back(i, &context.series[i]);
    }
    auto labels = find_chart_child(g, "dLbls");
    auto show_val = find_chart_child(labels, "showVal");
    const bool shows_values = show_val && read_chart_flag(show_val);
    auto vary = find_chart_child(g, "varyColors");
    // Varying colours by category applies to a single series; with several, the series could no
    // longer be told apart.
    const bool vary_colours = vary && read_chart_flag(vary) && pairs.size() == 1;
    auto name = xml_local_name(g);
    // Groups with a name outside these lists add nothing. Radar and stock charts are drawn as
    // lines within the same frame.
    if (name == "barChart" || name == "bar3DChart") {
      draw_bar_group(context, f, g, grouping, pairs, shows_values, vary_colours);
    } else if (name == "lineChart" || name == "line3DChart" || name == "radarChart" || name == "stockChart" ||
               name == "areaChart" || name == "area3DChart") {
      draw_line_group(context, f, g, grouping, pairs, shows_values);
    } else if (name == "scatterChart" || name == "bubbleChart") {
      draw_scatter_group(context, f, g, pairs);
    }
  }

  if (category_axis && !is_deleted_series(find_chart_child(category_axis, "delete"))) {
    // The category axis line lies at zero rather than at the plot's edge, so negative bars extend
    // past it. It is grey unless styled.
    const ChartLine line = axis_line(context.slide, category_axis, true);
    if (line.kind == ChartLine::Kind::solid) {
      if (horizontal) {
        fmt::format_to(std::back_inserter(svg), R"(<path d="M{} {}V{}"{} stroke-width="{}"/>)", n(f.baseline), n(top),
                       n(bottom), write_paint_attribute(line.colour, "stroke"), n(line.width));
      } else {
        fmt::format_to(std::back_inserter(svg), R"(<path d="M{} {}H{}"{} stroke-width="{}"/>)", n(left), n(f.baseline),
                       n(right), write_paint_attribute(line.colour, "stroke"), n(line.width));
      }
    }
  }
  if (value_axis && !is_deleted_series(find_chart_child(value_axis, "delete"))) {
    // The value axis line is drawn just when its own outline is solid, along the left edge, or the
    // bottom edge of a horizontal frame.
    const ChartLine line = axis_line(context.slide, value_axis, false);
    if (line.kind == ChartLine::Kind::solid) {
      if (horizontal) {
        fmt::format_to(std::back_inserter(svg), R"(<path d="M{} {}H{}"{} stroke-width="{}"/>)", n(left), n(bottom),
                       n(right), write_paint_attribute(line.colour, "stroke"), n(line.width));
      } else {
        fmt::format_to(std::back_inserter(svg), R"(<path d="M{} {}V{}"{} stroke-width="{}"/>)", n(left), n(top),
                       n(bottom), write_paint_attribute(line.colour, "stroke"), n(line.width));
      }
    }
  }
  if (category_labels_visible && !scatter) {
    float widest = 0;
    for (const auto& l : category_labels) widest = std::max(widest, measure_chart_text(category_style, l));
    // Skips labels that would collide. Upright, a widest label of 46 plus 4 over a band of 20
    // gives 2.5, so every third is written. Horizontally the line height counts instead: size 10
    // over a band of 8 gives 1.5, so every second.
    const float raw = horizontal ? std::ceil(1.2f * category_style.size / f.band) : std::ceil((4 + widest) / f.band);
    // The step must be at least 1, or the loop below would never end. The finite test and the cap
    // keep the cast to an integer in range.
    const std::size_t step = raw >= 1 && std::isfinite(raw) ? static_cast<std::size_t>(std::min(raw, 1e6f)) : 1;
    for (std::size_t i = 0; i < category_labels.size(); i += step) {
      if (horizontal) write_chart_text(svg, category_labels[i], category_style, left - 4, category_coordinate(f, i), 'e');
      else write_chart_text(svg, category_labels[i], category_style, category_coordinate(f, i),
                            bottom + 0.8f * category_style.size, 'm');
    }
  }
  svg += f.deferred_labels;
}

}  // namespace quorla

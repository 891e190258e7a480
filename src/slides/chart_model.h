// The records of one chart as the chart renderer reads it from its chart part, and the helpers the
// group renderers share: the series value caches, text styles and their SVG text, paint attributes,
// legend lines, series colours, the value-axis scale and the placement of points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/budgets.h"
#include "slides/colour.h"
#include "slides/context.h"
#include "slides/xml.h"

namespace quorla {

// The cached numbers of one data reference (val, yVal, xVal): entry i is point i, absent when the
// cache has no finite value for it; at most kMaxChartPoints entries. `format_code` is "General"
// for a cache without one, empty when there is no numeric cache at all.
struct SeriesCache {
  std::vector<std::optional<double>> points;
  std::string format_code;
};

struct ChartTextStyle {
  std::string family;
  SlideColour colour = kOpaqueBlack;
  float size = 10;
  bool bold = false;
};

struct ChartLine {
  enum class Kind { unset, none, solid };
  Kind kind = Kind::unset;
  SlideColour colour;
  float width = 0.75f;
};

struct PointColourOverride {
  std::uint64_t index = 0;
  std::optional<SlideColour> colour;
};

struct LegendEntry {
  std::string label;
  SlideColour colour;
  bool line_key = false;
};

struct ChartSeries {
  XmlElement group;
  std::string name;
  std::vector<std::optional<double>> values;
  std::vector<std::optional<double>> x_values;
  std::string format_code;
  std::vector<PointColourOverride> point_colours;
  std::optional<std::string> marker_symbol;
  ChartLine line;
  std::optional<SlideColour> fill;
  std::optional<SlideColour> marker_fill;
  bool show_value = false;
  bool show_percent = false;
  bool show_category_name = false;
};

struct PlotRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

struct ChartContext {
  SlideContext& slide;
  std::string_view part_path;
  XmlElement plot_area;
  std::vector<XmlElement> groups;
  std::vector<ChartSeries> series;
  std::vector<std::string> categories;
  std::size_t category_count = 0;
  PlotRect plot;
  bool inner_layout = false;
  ChartTextStyle text_style;
  std::string chart_svg;
};

struct AxisScale {
  double min = 0;
  double max = 1;
  double major_unit = 1;
};

// --- XML ---

// The first child element with that local name.
XmlElement find_chart_child(XmlElement node, std::string_view name);
// The first element of that local name among the element's descendants (document order).
XmlElement find_chart_descendant(XmlElement node, std::string_view name);
// An optional "+" and decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_chart_count(std::string_view text);
// A flag element: absent false; present without val true; val "0" or "false" false; else true.
bool read_chart_flag(XmlElement flag);

// --- series data ---

SeriesCache read_series_cache(XmlElement reference);
// The category texts of a strCache, strLit or multi-level level: ptCount entries (capped), pt by idx.
std::vector<std::string> read_string_cache(XmlElement cache, XmlElement count_owner);

std::vector<XmlElement> collect_chart_type_elements(XmlElement plot_area);
// One text per "p" descendant: its "t" texts joined without separator.
std::vector<std::string> collect_text_paragraphs(XmlElement element);
std::vector<PointColourOverride> collect_point_colour_overrides(SlideContext& context, std::string_view part_path,
                                                                XmlElement series, std::string_view child_name);
std::vector<std::string> collect_category_labels(const std::vector<std::string>& cached, std::size_t first,
                                                 std::size_t last);
std::vector<std::string> format_point_labels(const std::vector<std::optional<double>>& values, std::string_view code);
std::vector<double> sum_category_totals(const std::vector<const ChartSeries*>& series, std::size_t first,
                                        std::size_t last);

// --- colours and fills ---

SlideColour pick_series_colour(const ThemeColours& theme, std::uint64_t index);
std::vector<LegendEntry> assign_series_colours(const std::vector<ChartSeries>& series, std::size_t first,
                                               const ThemeColours& theme);
std::vector<LegendEntry> collect_slice_labels_and_colours(const std::vector<std::string>& categories,
                                                          std::size_t first, std::size_t last,
                                                          const std::vector<PointColourOverride>& overrides,
                                                          const ThemeColours& theme);
// The one colour of an spPr's fill: noFill transparent black, solid its colour, gradient its first
// stop; a picture fill or no fill gives none.
std::optional<SlideColour> read_fill_colour(SlideContext& context, std::string_view part_path, XmlElement sp_pr);
ChartLine read_chart_line_style(const SlideContext& context, XmlElement sp_pr);
// A picture fill of the box as an SVG image (or pattern when tiled); none for every other fill.
std::optional<std::string> draw_picture_fill_rect(SlideContext& context, std::string_view part_path,
                                                  XmlElement sp_pr, float x, float y, float w, float h,
                                                  std::string_view id);

// --- text ---

ChartTextStyle read_chart_text_properties(const SlideContext& slide, XmlElement properties,
                                          const ChartTextStyle& base);
float measure_chart_text(const ChartTextStyle& style, std::string_view text);
// One text element centred vertically on y; anchor 's' start, 'm' middle, 'e' end at x. Nothing
// for an empty text or when no face resolves.
void write_chart_text(std::string& out, std::string_view text, const ChartTextStyle& style, float x, float y,
                      char anchor);
// ` fill="#rrggbb"` plus ` fill-opacity="a"` below alpha 0.999 (or stroke).
std::string write_paint_attribute(const SlideColour& colour, std::string_view name);
void render_chart_legend(float key, const ChartTextStyle& style, std::string& out, const LegendEntry& entry, float x,
                         float y);

// --- axes ---

AxisScale compute_axis_scale(double data_min, double data_max, XmlElement axis, float length);

struct PointPlacement {
  PlotRect plot;
  bool horizontal = false;
  double x_min = 0, x_max = 1;
  double value_min = 0, value_max = 1;
};
// Position of point `index`; none for a missing value or a range that is unordered or NaN.
std::optional<std::pair<float, float>> place_chart_point(const PointPlacement& placement,
                                                         const std::vector<std::optional<double>>& x_values,
                                                         std::size_t index, std::optional<double> value);
std::vector<std::pair<float, float>> collect_chart_point_positions(const std::vector<std::optional<double>>& values,
                                                                   const std::vector<std::optional<double>>& x_values,
                                                                   const PointPlacement& placement);

// --- group renderers ---

void render_pie_chart(ChartContext& context);
void render_xy_chart(ChartContext& context);

}  // namespace quorla

// The chart driver: one chart part read into a ChartContext (series, categories, styles), its chart
// area, title and legend laid out and drawn, the plot handed to the pie or the xy renderer.
#include "slides/chart.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "slides/chart_model.h"
#include "slides/number.h"
#include "slides/presentation.h"

namespace quorla {
namespace {

// Turns one parsed chart part into a single SVG group appended to the caller's output.
// render_chart works in coordinates local to the frame and gathers its markup in
// context.chart_svg, so an early false leaves the output untouched. Steps depend on their order:
// the series are read first because title, categories and legend consult them, title and legend
// then shrink the left/top/right/bottom rectangle, and a complete manual layout replaces it. The
// finished rectangle goes into the context just before the pie or xy renderer receives it.
std::string_view text_of(XmlElement element) {
  auto first = element.first_child();
  if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) return first.value();
  return {};
}

// Compares whole local names, so ofPieChart counts here although the prefix test for automatic
// titles in render_chart does not accept it.
bool is_pie_group(std::string_view name) {
  return name == "pieChart" || name == "pie3DChart" || name == "ofPieChart" || name == "doughnutChart";
}

// Hidden unless "0" or "false"; a delete element without val deletes.
bool is_deleted(XmlElement del) {
  // No delete element at all means the labels stay.
  if (!del) return false;
  auto val = find_attribute(del, "val");
  return !val || (*val != "0" && *val != "false");
}

// Fields whose elements are missing keep their ChartSeries defaults, so a sparse ser still gives a
// usable record. The group element is stored with the series because render_chart puts the series
// of all groups into one list.
ChartSeries read_series(SlideContext& context, std::string_view part_path, XmlElement group, XmlElement ser) {
  ChartSeries s;
  s.group = group;
  XmlElement sp_pr = find_chart_descendant(ser, "spPr");
  // Category charts hold their numbers in val, scatter and bubble charts in yVal; both end up in
  // the same field.
  XmlElement values = find_chart_child(ser, "val");
  if (!values) values = find_chart_child(ser, "yVal");
  SeriesCache cache = read_series_cache(values);
  s.values = std::move(cache.points);
  s.format_code = std::move(cache.format_code);
  // Stays empty for a series without xVal; place_chart_point then uses the point's 1-based
  // position as x.
  s.x_values = read_series_cache(find_chart_child(ser, "xVal")).points;
  if (auto tx = find_chart_descendant(ser, "tx")) {
    // A literal name sits directly under tx, while a referenced one lies deeper, inside its string
    // cache.
    auto v = find_chart_child(tx, "v");
    if (v && !text_of(v).empty()) s.name = text_of(v);
    else s.name = text_of(find_chart_descendant(tx, "v"));
  }
  if (sp_pr) {
    s.fill = read_fill_colour(context, part_path, sp_pr);
    s.line = read_chart_line_style(context, sp_pr);
  }
  if (auto marker = find_chart_descendant(ser, "marker")) {
    if (auto symbol = find_attribute(find_chart_child(marker, "symbol"), "val")) s.marker_symbol = std::string(*symbol);
    if (auto marker_sp = find_chart_child(marker, "spPr")) s.marker_fill = read_fill_colour(context, part_path, marker_sp);
  }
  s.point_colours = collect_point_colour_overrides(context, part_path, ser, "dPt");
  // Labels switched off by their delete element leave all three flags false, whatever the flags
  // beside it say.
  if (auto labels = find_chart_descendant(ser, "dLbls"); labels && !is_deleted(find_chart_child(labels, "delete"))) {
    s.show_value = read_chart_flag(find_chart_child(labels, "showVal"));
    s.show_percent = read_chart_flag(find_chart_child(labels, "showPercent"));
    s.show_category_name = read_chart_flag(find_chart_child(labels, "showCatName"));
  }
  return s;
}

// Only the first series of the first group is asked, so its categories serve the whole chart. A
// text cache is preferred, then a multi-level cache, and last a numeric one.
std::vector<std::string> read_categories(const std::vector<XmlElement>& groups) {
  if (groups.empty()) return {};
  auto ser = find_chart_descendant(groups.front(), "ser");
  if (!ser) return {};
  auto source = find_chart_child(ser, "cat");
  if (!source) source = find_chart_child(ser, "xVal");
  if (!source) return {};
  XmlElement strings;
  for_each_descendant(source, [&](XmlElement e) {
    if (e.type() == pugi::node_element && (xml_local_name(e) == "strLit" || xml_local_name(e) == "strCache")) {
      // Returning false ends the walk, so the first text cache in document order is used.
      strings = e;
      return false;
    }
    return true;
  });
  if (strings) return read_string_cache(strings, strings);
  if (auto multi = find_chart_descendant(source, "multiLvlStrCache")) {
    // Only the first level is read. The point count is taken from the enclosing multiLvlStrCache
    // because ptCount stands there, not in lvl.
    if (auto level = find_chart_child(multi, "lvl")) return read_string_cache(level, multi);
  }
  // Numeric categories become text through their own format code; a missing point becomes an empty
  // label and keeps its place.
  SeriesCache cache = read_series_cache(source);
  return format_point_labels(cache.points, cache.format_code);
}

// The frame-position number of the element ids: (x * 7 + y) truncated, saturating, NaN 0.
std::int64_t frame_number(const ShapeBox& box) {
  // A box at x 10, y 5 gives 75.
  const float v = box.x * 7.0f + box.y;
  if (std::isnan(v)) return 0;
  // The bound is 2^63. Casting a float outside the 64-bit range is undefined behaviour, so both
  // ends are handled before the cast.
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool render_chart(SlideContext& slide, std::string_view chart_path, const ShapeBox& box, std::string& out) {
  // The part must already be parsed into the presentation's part map; it is not loaded here.
  if (!slide.presentation) return false;
  auto parsed = slide.presentation->parts.find(std::string(chart_path));
  if (parsed == slide.presentation->parts.end() || !parsed->second) return false;
  XmlElement root = xml_root_element(*parsed->second);
  XmlElement chart = find_chart_child(root, "chart");
  XmlElement plot_area = find_chart_child(chart, "plotArea");
  if (!plot_area) return false;
  std::vector<XmlElement> groups = collect_chart_type_elements(plot_area);
  if (groups.empty()) return false;

  const float W = box.width, H = box.height;
  SlideColour text_colour = resolve_scheme_colour(slide.theme_colours, "tx1").value_or(kOpaqueBlack);
  XmlElement root_tx = find_chart_child(root, "txPr");
  if (!root_tx) {
    // Without text properties of its own the chart gets the theme's text colour mixed with 35
    // percent white: black becomes 0.35 in each channel, white stays white.
    text_colour = SlideColour{text_colour.red * 0.65f + 0.35f, text_colour.green * 0.65f + 0.35f,
                              text_colour.blue * 0.65f + 0.35f, 1};
  }
  const ChartTextStyle defaults{slide.minor_font, text_colour, 10, false};

  // The initialisers follow the member order of ChartContext, so a change of that struct must be
  // matched here.
  ChartContext context{slide, chart_path, plot_area, groups, {}, {}, 0, {}, false, {}, {}};
  context.text_style = read_chart_text_properties(slide, root_tx, defaults);
  // An alias, so what the steps below append lands in the context in paint order: later pieces
  // cover earlier ones.
  std::string& svg = context.chart_svg;
  const std::int64_t position = frame_number(box);

  if (auto sp_pr = find_chart_child(root, "spPr")) {
    // The "a" in the id keeps this picture apart from that of the plot area, which uses "p" with
    // the same numbers.
    if (auto picture = draw_picture_fill_rect(slide, chart_path, sp_pr, 0, 0, W, H,
                                              fmt::format("{}a{}", chart_path.size(), position))) {
      svg += *picture;
    }
    auto fill = read_fill_colour(slide, chart_path, sp_pr);
    // The explicit none is needed because an SVG rect without a fill attribute is painted black.
    const std::string fill_text = fill && fill->alpha > 0 ? write_paint_attribute(*fill, "fill") : R"( fill="none")";
    const ChartLine line = read_chart_line_style(slide, sp_pr);
    const std::string stroke = line.kind == ChartLine::Kind::solid
                                   ? write_paint_attribute(line.colour, "stroke") + fmt::format(R"( stroke-width="{}")", n(line.width))
                                   : "";
    fmt::format_to(std::back_inserter(svg), R"(<rect width="{}" height="{}"{}{}/>)", n(W), n(H), fill_text, stroke);
  }

  for (XmlElement group : groups) {
    for_each_descendant(group, [&](XmlElement ser) {
      if (ser.type() == pugi::node_element && xml_local_name(ser) == "ser") {
        context.series.push_back(read_series(slide, chart_path, group, ser));
      }
      return true;
    });
  }
  // An empty group list has already returned, so this cannot be true for want of groups. One other
  // group among pies sends the whole chart to the xy renderer.
  const bool pie = std::all_of(groups.begin(), groups.end(), [](XmlElement g) { return is_pie_group(xml_local_name(g)); });

  // Title.
  float top = 7;
  std::string title;
  XmlElement title_element = find_chart_child(chart, "title");
  if (title_element) {
    const auto paragraphs = collect_text_paragraphs(title_element);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      if (i) title += ' ';
      title += paragraphs[i];
    }
    // A title element without text falls back to its cached value, then to the name of a sole
    // series, then to a fixed text.
    if (title.empty()) {
      auto v = find_chart_descendant(title_element, "v");
      if (v && !text_of(v).empty()) title = text_of(v);
      else title = context.series.size() == 1 ? context.series.front().name : "Chart Title";
    }
  } else {
    auto deleted = find_attribute(find_chart_child(chart, "autoTitleDeleted"), "val");
    const bool any_pie = std::any_of(groups.begin(), groups.end(), [](XmlElement g) {
      auto name = xml_local_name(g);
      return name.starts_with("pie") || name.starts_with("doughnut");
    });
    // Without a title element the series name is used only when autoTitleDeleted is present and
    // exactly "0"; if it is absent there is no title.
    if (deleted && *deleted == "0" && context.series.size() == 1 && any_pie) title = context.series.front().name;
  }
  if (!title.empty()) {
    // title_element is empty for an automatic title, so no properties are found and title_defaults
    // decide the style.
    XmlElement properties = find_chart_descendant(title_element, "rich");
    if (!properties) properties = find_chart_child(title_element, "txPr");
    ChartTextStyle title_defaults = context.text_style;
    title_defaults.size *= 1.4f;
    title_defaults.bold = false;
    const ChartTextStyle style = read_chart_text_properties(slide, properties, title_defaults);
    write_chart_text(svg, title, style, W * 0.5f, style.size * 0.6f + 7, 'm');
    // Moves the plot below the title: at size 14 the text is centred on y 15.4 and top becomes
    // 29.8.
    top = style.size * 1.2f + 6 + 7;
  }

  // Categories.
  context.categories = read_categories(groups);
  std::size_t count = context.categories.size();
  if (!context.series.empty()) {
    // A series may have more values than there are labels: 3 labels and 5 values make 5
    // categories.
    for (const auto& s : context.series) count = std::max(count, s.values.size());
  }
  context.category_count = std::min(count, kMaxChartPoints);

  // Legend.
  float left = 7, right = W - 7, bottom = H - 7;
  if (XmlElement legend = find_chart_child(chart, "legend")) {
    // Used when legendPos is missing. Any value other than t, b or l is laid out like r.
    std::string_view position_text = "r";
    if (auto pos = find_attribute(find_chart_child(legend, "legendPos"), "val")) position_text = *pos;
    const ChartTextStyle style = read_chart_text_properties(slide, find_chart_child(legend, "txPr"), context.text_style);
    const float s = style.size, key = 0.7f * s, line_height = 1.3f * s;
    std::vector<LegendEntry> entries;
    // A pie legend lists the slices of the first series; other charts list one entry per series.
    if (pie && !context.series.empty()) {
      entries = collect_slice_labels_and_colours(context.categories, 0, context.category_count,
                                                 context.series.front().point_colours, slide.theme_colours);
    } else {
      entries = assign_series_colours(context.series, 0, slide.theme_colours);
    }
    std::vector<float> widths;
    for (const auto& e : entries) {
      // At size 10 the key is 7 wide, so an entry with a line key takes its text width plus 13.8.
      widths.push_back(measure_chart_text(style, e.label) + key + 4 + (e.line_key ? 0.4f * key : 0.0f));
    }
    if (position_text == "t" || position_text == "b") {
      float total = 0;
      for (float e : widths) total += e;
      // The gap of 12 stands between entries only, so three entries add 24.
      if (!widths.empty()) total += 12.0f * static_cast<float>(widths.size() - 1);
      // Leaves 10 at each side. With W 300 and a total of 500, avail is 280 and two rows are
      // reserved.
      const float avail = W - 20;
      // A frame too narrow for any row gives one row per entry.
      float rows = avail > 0 ? std::max(1.0f, std::ceil(total / avail)) : std::max<float>(1, static_cast<float>(entries.size()));
      if (!std::isfinite(rows)) rows = std::max<float>(1, static_cast<float>(entries.size()));
      // y is the centre line of the first row, hence the half line height.
      float y = position_text == "b" ? bottom - rows * line_height + line_height * 0.5f : top + line_height * 0.5f;
      float x = (W - std::min(total, std::max(avail, 0.0f))) * 0.5f;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Wraps an entry that would pass the right margin. The test on x keeps an entry wider than
        // the frame from wrapping again when it already starts a row.
        if (x + widths[i] > W - 10 && x > 11) {
          y += line_height;
          x = 10;
        }
        render_chart_legend(key, style, svg, entries[i], x, y);
        x += widths[i] + 12;
      }
      // The band is taken from the plot rectangle on the legend's side, with 4 units of space.
      const float band = rows * line_height + 4;
      if (position_text == "b") bottom -= band;
      else top += band;
    } else {
      const float widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
      // Centres the block between top and bottom: 4 entries of line height 13 between 7 and 207
      // start at 87.5.
      float y = (top + bottom) * 0.5f - static_cast<float>(entries.size()) * line_height * 0.5f + line_height * 0.5f;
      const float x = position_text == "l" ? 7 : right - widest;
      for (const auto& e : entries) {
        render_chart_legend(key, style, svg, e, x, y);
        y += line_height;
      }
      if (position_text == "l") left = widest + 10 + 7;
      else right -= widest + 10;
    }
  }

  // Manual layout of the plot area.
  if (auto manual = find_chart_child(find_chart_child(plot_area, "layout"), "manualLayout")) {
    auto value = [&](std::string_view name) -> std::optional<double> {
      auto val = find_attribute(find_chart_child(manual, name), "val");
      return val ? parse_decimal(*val) : std::nullopt;
    };
    auto x = value("x"), y = value("y"), w = value("w"), h = value("h");
    // All four numbers are needed, otherwise the rectangle left by title and legend stands. They
    // are fractions of the frame: x 0.1 and w 0.8 at width 400 give left 40 and right 360.
    if (x && y && w && h) {
      left = static_cast<float>(*x * W);
      top = static_cast<float>(*y * H);
      right = static_cast<float>((*x + *w) * W);
      bottom = static_cast<float>((*y + *h) * H);
      auto target = find_attribute(find_chart_child(manual, "layoutTarget"), "val");
      context.inner_layout = target && *target == "inner";
    }
  }

  if (auto sp_pr = find_chart_child(plot_area, "spPr")) {
    if (auto picture = draw_picture_fill_rect(slide, chart_path, sp_pr, left, top, right - left, bottom - top,
                                              fmt::format("{}p{}", chart_path.size(), position))) {
      svg += *picture;
    }
    auto fill = read_fill_colour(slide, chart_path, sp_pr);
    // A noFill arrives as a colour with alpha 0 and draws nothing.
    if (fill && fill->alpha > 0) {
      fmt::format_to(std::back_inserter(svg), R"(<rect x="{}" y="{}" width="{}" height="{}"{}/>)", n(left), n(top),
                     n(right - left), n(bottom - top), write_paint_attribute(*fill, "fill"));
    }
  }

  // Set only now, since title, legend and manual layout may each have moved the edges.
  context.plot = PlotRect{left, top, right, bottom};
  if (pie) render_pie_chart(context);
  else render_xy_chart(context);
  // The only write to out. The translation moves the frame-local drawing to the box's place on the
  // slide.
  fmt::format_to(std::back_inserter(out), R"svg(<g transform="translate({} {})">{}</g>)svg", n(box.x), n(box.y), svg);
  return true;
}

}  // namespace quorla

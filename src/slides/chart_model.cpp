// Chart data: XML look-ups, series caches, category labels, the value-axis scale and point placement.
#include "slides/chart_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "slides/chart_number.h"
#include "slides/number.h"

namespace quorla {
namespace {

// Turns chart XML into plain values and computes the geometry drawn from them. The cache readers
// expand sparse pt lists into vectors whose position is the point's idx, and the label, total and
// placement helpers rely on that shared indexing. compute_axis_scale rounds a data range to bounds
// and a step, and place_chart_point maps a value within given bounds into the plot rectangle. The
// functions keep no state between calls, and unusable input ends in an empty result, a missing
// entry or a default scale.
std::string_view element_text(XmlElement element) {
  auto first = element.first_child();
  if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) return first.value();
  return {};
}

// Tells an element without text from one with empty text, which element_text alone cannot do.
bool has_text_child(XmlElement element) {
  auto first = element.first_child();
  return first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata);
}

}  // namespace

// --- XML ---

XmlElement find_chart_child(XmlElement node, std::string_view name) { return find_child_element(node, name); }

// Returns an empty handle when nothing matches; returning false from the callback stops the walk
// at the first match.
XmlElement find_chart_descendant(XmlElement node, std::string_view name) {
  XmlElement found;
  for_each_descendant(node, [&](XmlElement child) {
    if (child.type() == pugi::node_element && xml_local_name(child) == name) {
      found = child;
      return false;
    }
    return true;
  });
  return found;
}

// A lone "+", a minus sign or a blank makes the whole text unusable; callers here then take 0.
std::optional<std::uint64_t> parse_chart_count(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Checked before multiplying, because unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool read_chart_flag(XmlElement flag) {
  if (!flag) return false;
  auto val = find_attribute(flag, "val");
  return !val || (*val != "0" && *val != "false");
}

// --- series data ---

SeriesCache read_series_cache(XmlElement reference) {
  // The argument may be the cache itself or an element around it, such as val with a numRef
  // inside; the first numeric cache found is used.
  SeriesCache cache;
  if (!reference) return cache;
  XmlElement numbers;
  if (xml_local_name(reference) == "numCache" || xml_local_name(reference) == "numLit") {
    numbers = reference;
  } else {
    for_each_descendant(reference, [&](XmlElement child) {
      if (child.type() == pugi::node_element &&
          (xml_local_name(child) == "numCache" || xml_local_name(child) == "numLit")) {
        numbers = child;
        return false;
      }
      return true;
    });
  }
  if (!numbers) return cache;
  std::uint64_t count = 0;
  if (auto val = find_attribute(find_chart_child(numbers, "ptCount"), "val")) count = parse_chart_count(*val).value_or(0);
  // Every declared point starts out absent, so one without a pt element stays a gap. The cap keeps
  // a huge ptCount from allocating that much.
  cache.points.assign(std::min<std::uint64_t>(count, kMaxChartPoints), std::nullopt);
  auto format = find_chart_child(numbers, "formatCode");
  cache.format_code = format && has_text_child(format) ? std::string(element_text(format)) : "General";
  for (auto pt = numbers.first_child(); pt; pt = pt.next_sibling()) {
    if (pt.type() != pugi::node_element || xml_local_name(pt) != "pt") continue;
    // A missing or unreadable idx counts as 0. If two pt elements share an index, the later one
    // wins.
    std::uint64_t index = 0;
    if (auto idx = find_attribute(pt, "idx")) index = parse_chart_count(*idx).value_or(0);
    if (index >= kMaxChartPoints) continue;
    // The list grows when an idx lies beyond ptCount: with ptCount 2 and idx 4 it becomes 5 long,
    // the points between staying absent unless they have their own pt.
    if (index >= cache.points.size()) cache.points.resize(index + 1);
    std::optional<double> value;
    if (auto v = find_chart_child(pt, "v"); v && has_text_child(v)) {
      auto parsed = parse_decimal(element_text(v));
      // Infinities and NaN are treated as missing, so the sums and scales built on the points
      // start from finite numbers.
      if (parsed && std::isfinite(*parsed)) value = parsed;
    }
    cache.points[index] = value;
  }
  return cache;
}

// count_owner is separate from cache because the levels of a multi-level cache share the ptCount
// of their parent.
std::vector<std::string> read_string_cache(XmlElement cache, XmlElement count_owner) {
  std::uint64_t count = 0;
  if (auto val = find_attribute(find_chart_child(count_owner, "ptCount"), "val")) count = parse_chart_count(*val).value_or(0);
  std::vector<std::string> labels(std::min<std::uint64_t>(count, kMaxChartPoints));
  for_each_descendant(cache, [&](XmlElement pt) {
    if (pt.type() != pugi::node_element || xml_local_name(pt) != "pt") return true;
    std::uint64_t index = 0;
    if (auto idx = find_attribute(pt, "idx")) index = parse_chart_count(*idx).value_or(0);
    if (index >= kMaxChartPoints) return true;
    if (index >= labels.size()) labels.resize(index + 1);
    // A point without text gives an empty label rather than a shorter list, so later labels keep
    // their index.
    labels[index] = std::string(element_text(find_chart_child(pt, "v")));
    return true;
  });
  return labels;
}

std::vector<XmlElement> collect_chart_type_elements(XmlElement plot_area) {
  std::vector<XmlElement> groups;
  for (auto child = plot_area.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto name = xml_local_name(child);
    // Accepts names such as barChart or lineChart and passes over axes, layout and shape
    // properties, keeping document order.
    if (name.size() >= 5 && name.ends_with("Chart")) groups.push_back(child);
  }
  return groups;
}

std::vector<std::string> collect_text_paragraphs(XmlElement element) {
  std::vector<std::string> texts;
  for_each_descendant(element, [&](XmlElement p) {
    if (p.type() != pugi::node_element || xml_local_name(p) != "p") return true;
    std::string text;
    for_each_descendant(p, [&](XmlElement t) {
      if (t.type() == pugi::node_element && xml_local_name(t) == "t") text += element_text(t);
      return true;
    });
    // A paragraph without text still adds an empty entry, so the result has one entry per
    // paragraph.
    texts.push_back(std::move(text));
    return true;
  });
  return texts;
}

std::vector<std::string> collect_category_labels(const std::vector<std::string>& cached, std::size_t first,
                                                 std::size_t last) {
  std::vector<std::string> labels;
  // The range excludes last. Positions past the cached labels get their 1-based number: two labels
  // and the range 0 to 4 end in "3" and "4". An empty cached label stays empty.
  for (std::size_t i = first; i < last; ++i) labels.push_back(i < cached.size() ? cached[i] : std::to_string(i + 1));
  return labels;
}

std::vector<std::string> format_point_labels(const std::vector<std::optional<double>>& values, std::string_view code) {
  std::vector<std::string> labels;
  labels.reserve(values.size());
  // An absent value still takes a slot, which keeps labels and points aligned.
  for (const auto& v : values) labels.push_back(v ? format_number_with_code(*v, code) : std::string());
  return labels;
}

std::vector<double> sum_category_totals(const std::vector<const ChartSeries*>& series, std::size_t first,
                                        std::size_t last) {
  std::vector<double> totals;
  for (std::size_t i = first; i < last; ++i) {
    double sum = 0;
    for (const ChartSeries* s : series) {
      // Sizes are added without their sign, so 3 and -1 total 4. Series that are too short or have
      // a gap add nothing.
      if (i < s->values.size() && s->values[i]) sum += std::fabs(*s->values[i]);
    }
    totals.push_back(sum);
  }
  return totals;
}

// --- axes ---

AxisScale compute_axis_scale(double data_min, double data_max, XmlElement axis, float length) {
  std::optional<double> fixed_min, fixed_max, fixed_step;
  if (axis) {
    auto scaling = find_chart_child(axis, "scaling");
    // A bound that is not a finite number counts as not fixed.
    if (auto v = find_attribute(find_chart_child(scaling, "min"), "val")) fixed_min = parse_decimal(*v);
    if (auto v = find_attribute(find_chart_child(scaling, "max"), "val")) fixed_max = parse_decimal(*v);
    if (fixed_min && !std::isfinite(*fixed_min)) fixed_min.reset();
    if (fixed_max && !std::isfinite(*fixed_max)) fixed_max.reset();
    if (auto v = find_attribute(find_chart_child(axis, "majorUnit"), "val")) {
      auto step = parse_decimal(*v);
      // The step is divided by and multiplied with below, so zero, negative and non-finite units
      // are ignored.
      if (step && *step > 0 && std::isfinite(*step)) fixed_step = step;
    }
  }
  // Positive data starts the axis at zero unless its spread is small against its maximum: 50 to
  // 100 does, 90 to 100 keeps 90. The next line mirrors this for negative data.
  if (data_min > 0 && (data_max - data_min) / data_max > 1.0 / 6) data_min = 0;
  if (data_max < 0 && (data_max - data_min) / (-data_min) > 1.0 / 6) data_max = 0;
  // Flat data gets a span of 1, so that a step can be derived.
  const double top = std::fabs(data_max - data_min) < 1e-12 ? data_min + 1 : data_max;
  double step;
  if (fixed_step) {
    step = *fixed_step;
  } else if (!(top - data_min > 0)) {
    // The negated test also catches NaN, which would fail a plain comparison.
    step = 1;
  } else {
    // Aims at one interval per 36 units of axis length, within 2 to 10: a length of 180 gives 5.
    const float intervals = std::clamp(length / 36.0f, 2.0f, 10.0f);
    const double raw = (top - data_min) / intervals;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / p;
    // Rounds the raw step up to 1, 2, 2.5, 5 or 10 times a power of ten. For 0 to 87 in 5
    // intervals raw is 17.4, f is 1.74 and the step becomes 20.
    const double factor = f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10;
    step = factor * p;
    if (!(step > 0) || !std::isfinite(step)) step = 1;
  }
  double upper;
  if (fixed_max) {
    upper = *fixed_max;
  } else {
    upper = std::ceil(top / step) * step;
    // Adds headroom when the top value nearly touches the bound: with step 20 a top of 100 gives
    // 120, while 87 stays at 100. A fixed minimum turns this off.
    if (top > 0 && upper - top < 0.05 * step && !fixed_min) upper += step;
  }
  double lower;
  if (fixed_min) {
    lower = *fixed_min;
  } else {
    lower = std::floor(data_min / step) * step;
    // Data without negative values never gets a lower bound below zero.
    if (data_min >= 0 && !(lower > 0)) lower = 0;
  }
  // Fixed bounds may be equal or reversed: a minimum of 10, a maximum of 5 and a step of 2 give 10
  // to 12.
  if (!(upper > lower)) upper = lower + step;
  // Bounds near the ends of the double range leave no finite span to divide by.
  if (!std::isfinite(upper - lower) || !(upper > lower)) return AxisScale{0, 1, 1};
  return AxisScale{lower, upper, step};
}

std::optional<std::pair<float, float>> place_chart_point(const PointPlacement& placement,
                                                         const std::vector<std::optional<double>>& x_values,
                                                         std::size_t index, std::optional<double> value) {
  if (!value) return std::nullopt;
  // An unordered or NaN range has no place for anything: the point is dropped.
  if (!(placement.value_min < placement.value_max) || !(placement.x_min < placement.x_max)) return std::nullopt;
  // Without an x value the point sits at its 1-based position, so x_min and x_max must count from
  // 1 as well.
  const double x = index < x_values.size() && x_values[index] ? *x_values[index] : static_cast<double>(index) + 1;
  const PlotRect& plot = placement.plot;
  const float fx = static_cast<float>((x - placement.x_min) / (placement.x_max - placement.x_min));
  const float first = plot.left + fx * (plot.right - plot.left);
  // A value outside the axis is drawn on its edge, whereas x is not limited. clamp needs ordered
  // bounds, which the check above ensures.
  const double clamped = std::clamp(*value, placement.value_min, placement.value_max);
  const float t = static_cast<float>((clamped - placement.value_min) / (placement.value_max - placement.value_min));
  // SVG y grows downwards, so vertical values are measured up from the bottom: 25 on a 0 to 100
  // axis between top 10 and bottom 110 lands at 85.
  const float second = placement.horizontal ? plot.left + (plot.right - plot.left) * t
                                            : plot.bottom - (plot.bottom - plot.top) * t;
  if (!std::isfinite(first) || !std::isfinite(second)) return std::nullopt;
  return std::make_pair(first, second);
}

std::vector<std::pair<float, float>> collect_chart_point_positions(const std::vector<std::optional<double>>& values,
                                                                   const std::vector<std::optional<double>>& x_values,
                                                                   const PointPlacement& placement) {
  std::vector<std::pair<float, float>> positions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Points that cannot be placed are left out, so an entry's position in the result need not be
    // its point index.
    if (auto p = place_chart_point(placement, x_values, i, values[i])) positions.push_back(*p);
  }
  return positions;
}

}  // namespace quorla

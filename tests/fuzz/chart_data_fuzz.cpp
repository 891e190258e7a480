// Fuzz target of the chart data readers: the first 8 bytes are a value for the number formats, the
// next two the length of a format code that follows; the rest is the inside of a series' val
// element (numCache, numLit, ptCount, pt), read as a cache and scaled as a value axis.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "slides/chart_model.h"
#include "slides/chart_number.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  double value;
  std::memcpy(&value, data, 8);
  const std::size_t code_length = std::min<std::size_t>(data[8] | (data[9] << 8), size - 10);
  const std::string code(reinterpret_cast<const char*>(data) + 10, code_length);
  format_number_with_code(value, code);
  const std::string rest(reinterpret_cast<const char*>(data) + 10 + code_length, size - 10 - code_length);
  auto document = parse_xml_text("<c:valAx xmlns:c=\"c\"><c:val>" + rest + "</c:val></c:valAx>");
  if (!document.ok()) return 0;
  const XmlElement axis = xml_root_element(**document);
  const SeriesCache cache = read_series_cache(find_chart_child(axis, "val"));
  double lo = 0, hi = 0;
  for (const auto& v : cache.points) {
    if (!v) continue;
    lo = std::min(lo, *v);
    hi = std::max(hi, *v);
    format_number_with_code(*v, cache.format_code);
  }
  const AxisScale scale = compute_axis_scale(lo, hi, axis, 200);
  if (!(scale.max > scale.min) || !(scale.major_unit > 0)) __builtin_trap();
  const PointPlacement placement{PlotRect{0, 0, 300, 200}, false, 0, 10, scale.min, scale.max};
  for (const auto& [x, y] : collect_chart_point_positions(cache.points, cache.points, placement)) {
    if (!std::isfinite(x) || !std::isfinite(y)) __builtin_trap();
  }
  return 0;
}

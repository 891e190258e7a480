// Stroke points and segments, found boxes, profile text values.
#include "image/pixels/collectors.h"

#include <algorithm>
#include <cmath>

namespace quorla {

// One bad element refuses the whole list; no partial stroke is returned.
Result<std::vector<double>> collect_stroke_points(const nlohmann::json& pts) {
  if (!pts.is_array()) return fail(kEraseStrokesUnreadable);
  return collect_until_failure<double>(pts, [](const nlohmann::json& v) -> Result<double> {
    if (!v.is_number()) return fail(kEraseStrokesUnreadable);
    const double d = v.get<double>();
    // Tested before the clamp, because std::clamp would turn infinity into a limit and let NaN
    // through. A finite 3.5 becomes 2.0.
    if (!std::isfinite(d)) return fail(kEraseStrokesUnreadable);
    return std::clamp(d, -1.0, 2.0);
  });
}

// Takes the first two values of each group: with group 3, {1, 2, 9, 4, 5, 9} gives (1, 2) and (4,
// 5). `group` must not be 0, as it is a divisor and the loop's step.
std::vector<StrokePoint> collect_point_pairs(const std::vector<double>& values, std::size_t group) {
  std::vector<StrokePoint> points;
  points.reserve(values.size() / group);
  for (std::size_t i = 0; i + 1 < values.size(); i += group) points.push_back({values[i], values[i + 1]});
  return points;
}

std::vector<StrokeSegment> collect_stroke_segments(const std::vector<StrokePoint>& points) {
  std::vector<StrokeSegment> segments;
  // Also keeps size() - 1 below from wrapping round for an empty list.
  if (points.size() < 2) return segments;
  segments.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    segments.push_back({points[i].x, points[i].y, points[i + 1].x, points[i + 1].y});
  return segments;
}

std::vector<FaceBox> collect_found_boxes(std::vector<OcrWord>&& words) {
  // Takes the words over, so the caller's list is left empty and their memory is freed on return.
  std::vector<OcrWord> taken = std::move(words);
  std::vector<FaceBox> boxes;
  boxes.reserve(taken.size());
  for (const OcrWord& w : taken) boxes.push_back({w.x, w.y, w.width, w.height});
  return boxes;
}

std::vector<nlohmann::json> collect_found_items_json(const std::vector<FaceBox>& boxes, double factor) {
  // JSON has no infinity or NaN. The product is tested, not the box, since the multiplication
  // itself can overflow.
  auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); };
  std::vector<nlohmann::json> items;
  items.reserve(boxes.size());
  for (const FaceBox& b : boxes)
    items.push_back({{"x", number(b.x * factor)},
                     {"y", number(b.y * factor)},
                     {"w", number(b.width * factor)},
                     {"h", number(b.height * factor)}});
  return items;
}

std::vector<std::uint16_t> collect_be_u16_values(std::string_view bytes, std::size_t stride) {
  std::vector<std::uint16_t> values;
  // Stride 0 would divide by zero, and stride 1 would read one byte past the end at the last
  // chunk.
  if (stride < 2) return values;
  values.reserve(bytes.size() / stride);
  // With stride 4, 10 bytes give the values at 0 and 4, and the last two bytes are dropped. The
  // casts to unsigned bytes keep a negative char from setting the high bits.
  for (std::size_t at = 0; at + stride <= bytes.size(); at += stride)
    values.push_back(static_cast<std::uint16_t>(std::uint16_t(std::uint8_t(bytes[at])) << 8 | std::uint8_t(bytes[at + 1])));
  return values;
}

}  // namespace quorla

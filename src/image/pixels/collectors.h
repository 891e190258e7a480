// Tool inputs gathered into the tools' own records: the eraser's stroke points, pairs and segments,
// the found boxes of the "detect" query and their JSON, big-endian 16-bit values of a profile text,
// and the one first-failure rule every failing collection follows (stop at the first element that
// fails, drop what was made, give its message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/vision/faces.h"
#include "core/vision/ocr.h"

namespace quorla {

inline constexpr const char* kEraseStrokesUnreadable = "The erase strokes are not readable.";

// Each item through `parse` (giving Result<T>) in order; the first failure is the result.
template <class T, class Items, class Parse>
Result<std::vector<T>> collect_until_failure(const Items& items, Parse parse) {
  std::vector<T> out;
  out.reserve(4);
  for (const auto& item : items) {
    auto one = parse(item);
    if (!one) return one.take_error();
    out.push_back(std::move(one.value()));
  }
  return out;
}

struct StrokePoint {
  double x = 0, y = 0;
  bool operator==(const StrokePoint&) const = default;
};
struct StrokeSegment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const StrokeSegment&) const = default;
};

// Finite JSON numbers, limited to -1..2; anything else gives kEraseStrokesUnreadable.
Result<std::vector<double>> collect_stroke_points(const nlohmann::json& pts);
// (v0, v1), (v2, v3), ... of a list of even length.
std::vector<StrokePoint> collect_point_pairs(const std::vector<double>& values, std::size_t group = 2);
// One segment per pair of neighbouring points.
std::vector<StrokeSegment> collect_stroke_segments(const std::vector<StrokePoint>& points);

std::vector<FaceBox> collect_found_boxes(std::vector<OcrWord>&& words);
// {"x","y","w","h"} times `factor`; a product that is not finite is null.
std::vector<nlohmann::json> collect_found_items_json(const std::vector<FaceBox>& boxes, double factor);
// The first two bytes of each whole chunk of `stride` bytes, big-endian.
std::vector<std::uint16_t> collect_be_u16_values(std::string_view bytes, std::size_t stride = 2);

}  // namespace quorla

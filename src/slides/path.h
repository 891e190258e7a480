// Small shared pieces of slide drawing: the writers of single SVG path commands and of a few whole
// outlines, regular polygons and points on an ellipse, shape-guide look-ups, the readers of the point
// lists and adjust values of DrawingML geometry, and the writers of a chart polyline and of gradient
// stop elements. Every writer appends to the caller's text, with nothing between commands
// (M0 0L10 0Z), and writes every number by the SVG number rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "slides/gradient.h"
#include "slides/xml.h"

namespace quorla {

struct PointF {
  float x = 0;
  float y = 0;
  bool operator==(const PointF&) const = default;
};

struct PointD {
  double x = 0;
  double y = 0;
};

// Guide name -> value of one shape geometry; names compared byte for byte.
using GuideTable = std::unordered_map<std::string, double>;

std::string& write_path_move(std::string& out, float x, float y);
std::string& write_path_line(std::string& out, float x, float y);
std::string& write_path_cubic(std::string& out, float x1, float y1, float x2, float y2, float x, float y);
std::string& write_path_arc(std::string& out, float rx, float ry, std::uint8_t large_arc, std::uint8_t sweep, float x,
                            float y);

// Move to the first point, lines to the rest, "Z" (only "Z" for no points).
std::string& write_polyline_path(std::string& out, const std::vector<PointF>& points);
// An ellipse as two half arcs and a close.
std::string& write_circle_path(std::string& out, float cx, float cy, float rx, float ry);
// A box from the origin with corners rounded by min(r, w/2, h/2) (NaN operands ignored, at least 0).
std::string& write_rounded_rect_path(std::string& out, float w, float h, float r);

// Vertices first..last-1 of a regular n-gon inscribed in the w x h box, from the top centre clockwise.
std::vector<PointF> compute_polygon_vertices(int n, float w, float h, int first, int last);
inline std::vector<PointF> compute_polygon_vertices(int n, float w, float h) {
  return compute_polygon_vertices(n, w, h, 0, n);
}

// The point of the ellipse (radii wr, hr, centre cx, cy) in the visual direction `angle` (radians).
PointF ellipse_point_at_angle(float wr, float hr, float cx, float cy, float angle);

const double* lookup_guide_value(const GuideTable& guides, std::string_view name);
// A number when the whole text is one, else the guide of that name, else 0.
double evaluate_guide_operand(const GuideTable& guides, std::string_view text);
// The first attribute named by the one letter, evaluated as an operand (0 when missing), / scale.
float read_guide_attribute(const GuideTable& guides, XmlElement element, double scale, std::string_view letter);
// The (x, y) of every "pt" child, evaluated as operands, unscaled.
std::vector<PointD> collect_path_points(const GuideTable& guides, XmlElement command);

// A walk over the gd children of every avLst child of a geometry element, one gd per step.
class AdjustGuideWalk {
 public:
  explicit AdjustGuideWalk(XmlElement geometry);
  XmlElement next();

 private:
  XmlElement list_;
  XmlElement item_;
};
inline XmlElement next_adjust_guide(AdjustGuideWalk& walk) { return walk.next(); }

// "M" for the first point (i == 0), "L" for the rest, no "Z".
std::string& append_polyline_commands(std::string& out, const std::vector<PointF>& points, std::size_t start_index);

// One path of a shape as SVG elements the renderer draws in time in proportion to its segments.
// librsvg measures the filled extent of every path it draws exactly, and cairo tessellates the path
// for it: a path of n segments that cross each other costs some n squared (99,999 points: minutes).
// A path of more than kDirectPathSegments segments is therefore filled through a clip path of its
// outline (a clip is not measured; the fill rule is the same) and stroked in pieces of
// kStrokePieceSegments segments; a smaller one is the one <path> it always was. `fill` and `stroke`
// are the attribute texts (each beginning with a space); `next_id` numbers the clip paths.
inline constexpr std::size_t kDirectPathSegments = 4096;
inline constexpr std::size_t kStrokePieceSegments = 64;
std::string& write_shape_path(std::string& out, std::string_view d, std::string_view fill, std::string_view stroke,
                              std::uint64_t& next_id);

// One <stop offset=".." stop-color="#rrggbb"[ stop-opacity=".."]/> per stop, in order.
std::string& append_gradient_stops(std::string& out, const std::vector<GradientStop>& stops);

}  // namespace quorla

// Path commands, whole outlines, polygon and ellipse points, guide look-ups and gradient stops.
#include "slides/path.h"

#include <algorithm>
#include <cmath>

#include "slides/number.h"

namespace quorla {

namespace {

std::string& write_command(std::string& out, char letter, std::initializer_list<float> numbers) {
  out += letter;
  bool first = true;
  for (float n : numbers) {
    if (!first) out += ' ';
    first = false;
    append_svg_number(out, n);
  }
  return out;
}

// min that ignores a NaN operand (the other one wins).
float min_float_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

std::string& write_path_move(std::string& out, float x, float y) { return write_command(out, 'M', {x, y}); }

std::string& write_path_line(std::string& out, float x, float y) { return write_command(out, 'L', {x, y}); }

std::string& write_path_cubic(std::string& out, float x1, float y1, float x2, float y2, float x, float y) {
  return write_command(out, 'C', {x1, y1, x2, y2, x, y});
}

std::string& write_path_arc(std::string& out, float rx, float ry, std::uint8_t large_arc, std::uint8_t sweep, float x,
                            float y) {
  write_command(out, 'A', {rx, ry});
  out += " 0 ";
  out += std::to_string(large_arc);
  out += ' ';
  out += std::to_string(sweep);
  out += ' ';
  append_svg_number(out, x);
  out += ' ';
  append_svg_number(out, y);
  return out;
}

std::string& write_polyline_path(std::string& out, const std::vector<PointF>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 0) write_path_move(out, points[i].x, points[i].y);
    else write_path_line(out, points[i].x, points[i].y);
  }
  out += 'Z';
  return out;
}

std::string& write_circle_path(std::string& out, float cx, float cy, float rx, float ry) {
  write_path_move(out, cx - rx, cy);
  write_path_arc(out, rx, ry, 0, 1, cx + rx, cy);
  write_path_arc(out, rx, ry, 0, 1, cx - rx, cy);
  out += 'Z';
  return out;
}

std::string& write_rounded_rect_path(std::string& out, float w, float h, float r) {
  float d = min_float_ignoring_nan(min_float_ignoring_nan(r, w / 2.0f), h / 2.0f);
  d = std::isnan(d) ? 0.0f : std::max(d, 0.0f);
  if (d > 0) {
    write_path_move(out, d, 0);
    write_path_line(out, w - d, 0);
    write_path_arc(out, d, d, 0, 1, w, d);
    write_path_line(out, w, h - d);
    write_path_arc(out, d, d, 0, 1, w - d, h);
    write_path_line(out, d, h);
    write_path_arc(out, d, d, 0, 1, 0, h - d);
    write_path_line(out, 0, d);
    write_path_arc(out, d, d, 0, 1, d, 0);
  } else {
    write_path_move(out, 0, 0);
    write_path_line(out, w, 0);
    write_path_line(out, w, h);
    write_path_line(out, 0, h);
  }
  out += 'Z';
  return out;
}

std::vector<PointF> compute_polygon_vertices(int n, float w, float h, int first, int last) {
  std::vector<PointF> out;
  if (n <= 0 || last <= first) return out;
  constexpr float kPi = 3.1415927f, kHalfPi = 1.5707964f;
  out.reserve(static_cast<std::size_t>(last - first));
  for (int k = first; k < last; ++k) {
    float angle = static_cast<float>(k) * 2.0f * kPi / static_cast<float>(n) - kHalfPi;
    out.push_back({std::cos(angle) * (w / 2.0f) + w / 2.0f, std::sin(angle) * (h / 2.0f) + h / 2.0f});
  }
  return out;
}

PointF ellipse_point_at_angle(float wr, float hr, float cx, float cy, float angle) {
  float t = std::atan2(wr * std::sin(angle), hr * std::cos(angle));
  return {cx + wr * std::cos(t), cy + hr * std::sin(t)};
}

const double* lookup_guide_value(const GuideTable& guides, std::string_view name) {
  if (guides.empty()) return nullptr;
  auto it = guides.find(std::string(name));
  return it == guides.end() ? nullptr : &it->second;
}

double evaluate_guide_operand(const GuideTable& guides, std::string_view text) {
  if (auto number = parse_decimal(text)) return *number;
  if (const double* value = lookup_guide_value(guides, text)) return *value;
  return 0;
}

float read_guide_attribute(const GuideTable& guides, XmlElement element, double scale, std::string_view letter) {
  auto value = find_attribute(element, letter);
  double v = value ? evaluate_guide_operand(guides, *value) : 0.0;
  return static_cast<float>(v / scale);
}

std::vector<PointD> collect_path_points(const GuideTable& guides, XmlElement command) {
  std::vector<PointD> out;
  for (auto pt : collect_child_elements(command, "pt")) {
    auto x = find_attribute(pt, "x");
    auto y = find_attribute(pt, "y");
    out.push_back({x ? evaluate_guide_operand(guides, *x) : 0.0, y ? evaluate_guide_operand(guides, *y) : 0.0});
  }
  return out;
}

AdjustGuideWalk::AdjustGuideWalk(XmlElement geometry) : list_(find_child_element(geometry, "avLst")) {}

XmlElement AdjustGuideWalk::next() {
  while (list_) {
    item_ = item_ ? item_.next_sibling() : list_.first_child();
    for (; item_; item_ = item_.next_sibling()) {
      if (is_element_named(item_, "gd")) return item_;
    }
    // This avLst is done: on to the next avLst sibling.
    for (list_ = list_.next_sibling(); list_ && !is_element_named(list_, "avLst");) list_ = list_.next_sibling();
  }
  return {};
}

std::string& append_polyline_commands(std::string& out, const std::vector<PointF>& points, std::size_t start_index) {
  for (std::size_t k = 0; k < points.size(); ++k) {
    out += start_index + k == 0 ? 'M' : 'L';
    append_svg_number(out, points[k].x);
    out += ' ';
    append_svg_number(out, points[k].y);
  }
  return out;
}

namespace {

// The commands of a path text as this renderer writes them: a letter, then its numbers.
struct PathCommand {
  char letter = 0;
  std::string_view numbers;  // the text between this letter and the next
};

// The letters this renderer writes (numbers are written as "NaN" at worst, never with exponents).
bool is_command_letter(char c) { return c == 'M' || c == 'L' || c == 'C' || c == 'Q' || c == 'A' || c == 'Z'; }

std::vector<PathCommand> split_path_commands(std::string_view d) {
  std::vector<PathCommand> out;
  std::size_t i = 0;
  while (i < d.size() && !is_command_letter(d[i])) ++i;
  while (i < d.size()) {
    std::size_t j = i + 1;
    while (j < d.size() && !is_command_letter(d[j])) ++j;
    out.push_back({d[i], d.substr(i + 1, j - i - 1)});
    i = j;
  }
  return out;
}

// The last two numbers of a command (they are separated by spaces): its end point.
std::string_view end_point(std::string_view numbers) {
  while (!numbers.empty() && numbers.back() == ' ') numbers.remove_suffix(1);
  const std::size_t last = numbers.rfind(' ');
  if (last == std::string_view::npos || last == 0) return numbers;
  const std::size_t before = numbers.rfind(' ', last - 1);
  return before == std::string_view::npos ? numbers : numbers.substr(before + 1);
}

}  // namespace

std::string& write_shape_path(std::string& out, std::string_view d, std::string_view fill, std::string_view stroke,
                              std::uint64_t& next_id) {
  const std::vector<PathCommand> commands = split_path_commands(d);
  const bool filled = !fill.empty() && fill != R"( fill="none")";
  if (commands.size() <= kDirectPathSegments) {
    out += "<path d=\"";
    out += d;
    out += '"';
    out += fill;
    out += stroke;
    return out += "/>";
  }
  if (filled) {
    // The paint covers everything the outline can reach; the clip keeps what the fill would.
    const std::uint64_t id = ++next_id;
    out += "<clipPath id=\"hp";
    out += std::to_string(id);
    out += "\"><path d=\"";
    out += d;
    out += "\"/></clipPath><rect x=\"-1000000\" y=\"-1000000\" width=\"2000000\" height=\"2000000\"";
    out += fill;
    out += " clip-path=\"url(#hp";
    out += std::to_string(id);
    out += ")\"/>";
  }
  if (stroke.empty()) return out;
  // The outline in pieces, each starting where the last ended; a closing segment is drawn as a line
  // back to where its figure began.
  std::string piece, start, current;
  std::size_t segments = 0;
  auto flush = [&] {
    if (segments > 0) {
      out += "<path d=\"";
      out += piece;
      out += "\" fill=\"none\"";
      out += stroke;
      out += "/>";
    }
    piece.clear();
    segments = 0;
    if (!current.empty()) {
      piece = "M";
      piece += current;
    }
  };
  for (const auto& command : commands) {
    if (command.letter == 'M') {
      piece += 'M';
      piece += command.numbers;
      current = std::string(end_point(command.numbers));
      start = current;
      continue;
    }
    if (command.letter == 'Z') {
      piece += 'L';
      piece += start;
      current = start;
    } else {
      piece += command.letter;
      piece += command.numbers;
      current = std::string(end_point(command.numbers));
    }
    if (++segments >= kStrokePieceSegments) flush();
  }
  if (segments > 0) flush();
  return out;
}

std::string& append_gradient_stops(std::string& out, const std::vector<GradientStop>& stops) {
  for (const auto& stop : stops) {
    out += "<stop offset=\"";
    append_svg_number(out, stop.position);
    out += "\" stop-color=\"";
    out += format_svg_colour(stop.colour);
    out += '"';
    if (stop.colour.alpha < 0.999f) {
      out += " stop-opacity=\"";
      append_svg_number(out, stop.colour.alpha);
      out += '"';
    }
    out += "/>";
  }
  return out;
}

}  // namespace quorla

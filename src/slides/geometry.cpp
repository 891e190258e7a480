// Shape geometry: custom geometry (guide formulas, then paths read against them) and the preset
// catalogue, each preset built from the box size and at most three adjust values by closed formulas.
#include "slides/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/budgets.h"
#include "formats/unicode.h"
#include "slides/number.h"

namespace quorla {

namespace {

// Turns a shape's geometry element into SVG path data in points, with a rectangle for its text
// and, for some open paths, the ends of the line. build_shape_geometry takes the first element of
// its chain that names a geometry and sends it down one of two routes. Custom geometry first fills
// a guide table in document order, then a PathReader per path replays the drawing commands in path
// units and scales the points as it writes them. A preset name is looked up in the catalogue, and
// a PresetBuilder draws it straight in points from the box and the adjust values. An unknown
// preset becomes a plain rectangle.
constexpr double kEmuPerPoint = 12700.0;
constexpr double kTwoPiD = 6.283185307179586;
constexpr double kQuarterTurn = 1.5707963267948966;

// ---- Custom geometry ---------------------------------------------------------------------------

// Up to `max_tokens` runs of text between Unicode white space.
std::vector<std::string_view> split_tokens(std::string_view text, std::size_t max_tokens) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  // npos means that no token is open; otherwise this is the byte offset where the open one began.
  std::size_t start = std::string::npos;
  while (pos < text.size() && tokens.size() < max_tokens) {
    const std::size_t at = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      if (start != std::string::npos) tokens.push_back(text.substr(start, at - start));
      start = std::string::npos;
    } else if (start == std::string::npos) {
      start = at;
    }
  }
  // Closes a token that runs to the end of the text. The count is checked again so that the limit
  // holds here too.
  if (start != std::string::npos && tokens.size() < max_tokens) tokens.push_back(text.substr(start));
  return tokens;
}

// Angles come in 60000ths of a degree: 5400000 is 90 degrees, about 1.5708 radians.
double degrees60k_to_radians(double value) { return ((value / 60000.0) * 3.141592653589793) / 180.0; }

// std::max compares with <, which is false for NaN, so its result would depend on the argument
// order. Here the number wins over a NaN, and NaN comes back only when both are NaN.
double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Points per path unit: the shape size over the path's own w (or h) when that reads as a number
// above 0, else the path is in EMU.
double path_scale(XmlElement path, std::string_view attribute, double size_emu) {
  if (auto text = find_attribute(path, attribute)) {
    // A box 72 points wide is 914400 EMU. With a path width of 21600 the scale is 914400 / 21600 /
    // 12700, about 0.00333, so x = 21600 lands at 72 points.
    if (auto value = parse_decimal(*text); value && *value > 0) return (size_emu / *value) / kEmuPerPoint;
  }
  return 1.0 / kEmuPerPoint;
}

// Replays one path's commands. The current point stays in unscaled path units because arcs compute
// with it, while the path data and the start and reference points are already scaled. A reference
// point is the neighbouring point or curve control point that gives the line's direction at that
// end.
struct PathReader {
  const GuideTable& guides;
  double xs = 0, ys = 0;
  std::string d;
  PointD current;
  bool closed = false, moved = false, drawn = false;
  PointF start, start_ref, end_ref;

  PointF scaled(PointD p) const { return {static_cast<float>(p.x * xs), static_cast<float>(p.y * ys)}; }

  // Records a drawn segment. The start reference is taken from the first segment only, while the
  // end reference and the current point move on with each one.
  void draw_to(PointF first_ref, PointF last_ref, PointD to) {
    end_ref = last_ref;
    current = to;
    if (!drawn) start_ref = first_ref;
    drawn = true;
  }

  // Draws an elliptical arc that starts at the current point. The centre is not given; it is
  // worked out from the radii and the start angle. A missing attribute counts as 0, so an arc
  // without radii draws nothing.
  void arc(XmlElement command) {
    auto operand = [&](std::string_view name) {
      auto text = find_attribute(command, name);
      return text ? evaluate_guide_operand(guides, *text) : 0.0;
    };
    const double wr = operand("wR"), hr = operand("hR");
    const double st = degrees60k_to_radians(operand("stAng"));
    double sw = degrees60k_to_radians(operand("swAng"));
    // No radius, or a radius or swing past the number range: nothing is drawn.
    if (!(wr > 0) || !(hr > 0) || !std::isfinite(wr) || !std::isfinite(hr) || !std::isfinite(sw)) return;
    // A swing of many turns ends where the same swing less whole turns ends: keep it within two.
    if (std::fabs(sw) > 2 * kTwoPiD) sw = std::fmod(sw, kTwoPiD) + (sw > 0 ? kTwoPiD : -kTwoPiD);
    // The angle is the direction seen from the centre, while cos and sin need the ellipse's own
    // parameter. With radii 2 and 1 and an angle of 45 degrees the parameter is 63.4 degrees,
    // giving the point (0.894, 0.894), which does lie at 45 degrees.
    const double t0 = std::atan2(wr * std::sin(st), hr * std::cos(st));
    // The current point lies on the ellipse at the start angle, so stepping back from it by that
    // offset gives the centre.
    const PointD centre{current.x - wr * std::cos(t0), current.y - hr * std::sin(t0)};
    // The swing is cut into pieces of at most a quarter turn: 100 degrees gives two pieces of 50.
    // A full turn has to be split, because an SVG arc that ends where it starts draws nothing.
    const double pieces = std::ceil(std::fabs(sw) / kQuarterTurn);
    // NaN and large values are caught before the cast, since converting a double that does not fit
    // an int is undefined.
    int n = std::isnan(pieces) ? 0 : pieces >= kSlideMaxArcPieces ? kSlideMaxArcPieces : static_cast<int>(pieces);
    n = std::max(n, 1);
    for (int i = 1; i <= n; ++i) {
      // Each piece is measured from the start angle, not from the previous piece, so rounding
      // errors do not add up.
      const double a = st + i * sw / n;
      const double t = std::atan2(wr * std::sin(a), hr * std::cos(a));
      const PointD p{centre.x + wr * std::cos(t), centre.y + hr * std::sin(t)};
      const PointF q = scaled(p);
      // No piece reaches half a turn, so the large-arc flag is 0. A positive swing runs clockwise
      // on the page, where y grows downwards, and that is SVG's sweep flag 1.
      write_path_arc(d, static_cast<float>(wr * xs), static_cast<float>(hr * ys), 0, sw > 0 ? 1 : 0, q.x, q.y);
      current = p;
    }
  }

  // Appends one drawing command. An element with an unknown name, or with fewer points than its
  // command needs, adds nothing and leaves the state as it was.
  void command(XmlElement element) {
    const std::string_view name = xml_local_name(element);
    if (name == "close") {
      d += 'Z';
      closed = true;
      return;
    }
    if (name == "arcTo") {
      arc(element);
      return;
    }
    const auto points = collect_path_points(guides, element);
    if (name == "moveTo" && !points.empty()) {
      const PointF p = scaled(points[0]);
      write_path_move(d, p.x, p.y);
      current = points[0];
      // Only the first moveTo sets the start of the line; later ones just move the pen.
      if (!moved) start = p;
      moved = true;
    } else if (name == "lnTo" && !points.empty()) {
      const PointF p = scaled(points[0]);
      write_path_line(d, p.x, p.y);
      // The old current point becomes the end reference. It is scaled while the arguments are
      // evaluated, before draw_to replaces it.
      draw_to(p, scaled(current), points[0]);
    } else if (name == "quadBezTo" && points.size() >= 2) {
      const PointF c = scaled(points[0]), p = scaled(points[1]);
      d += 'Q';
      append_svg_number(d, c.x);
      d += ' ';
      append_svg_number(d, c.y);
      d += ' ';
      append_svg_number(d, p.x);
      d += ' ';
      append_svg_number(d, p.y);
      // A quadratic curve has one control point, which sets the direction at both ends.
      draw_to(c, c, points[1]);
    } else if (name == "cubicBezTo" && points.size() >= 3) {
      const PointF c1 = scaled(points[0]), c2 = scaled(points[1]), p = scaled(points[2]);
      write_path_cubic(d, c1.x, c1.y, c2.x, c2.y, p.x, p.y);
      // The first control point gives the direction at the start, the second the direction at the
      // end.
      draw_to(c1, c2, points[2]);
    }
  }
};

// ---- Presets -------------------------------------------------------------------------------------

enum class Preset {
  rect, predefined_process, round_rect, round1_rect, round2_same_rect, snip1_rect, snip2_same_rect, snip_round_rect,
  folded_corner, cube, can, ellipse, triangle, extract, rt_triangle, diamond, parallelogram, input_output, trapezoid,
  pentagon, hexagon, heptagon, octagon, decagon, dodecagon, offpage_connector, star, plus, math_plus, donut, moon,
  heart, teardrop, lightning_bolt, chevron, home_plate, arc, pie, chord, block_arc, line, bent_connector2,
  bent_connector3, curved_connector, right_bracket, left_bracket, right_brace, left_brace, bracket_pair, right_arrow,
  notched_right_arrow, left_arrow, up_arrow, down_arrow, left_right_arrow, up_down_arrow, wedge_callout,
  wedge_round_callout, line_callout, manual_operation, document, preparation, terminator, merge, punched_card,
  manual_input, delay,
};

struct CatalogueEntry {
  std::string_view name;
  Preset preset;
  int points = 0;  // stars: the point count
};

// The lookup index keeps pointers to these entries, so the vector must not change once it is
// built.
const std::vector<CatalogueEntry>& catalogue() {
  static const std::vector<CatalogueEntry> entries = {
      {"rect", Preset::rect}, {"plaque", Preset::rect}, {"bevel", Preset::rect}, {"frame", Preset::rect},
      {"halfFrame", Preset::rect}, {"corner", Preset::rect}, {"flowChartProcess", Preset::rect},
      {"flowChartPredefinedProcess", Preset::predefined_process}, {"flowChartInternalStorage", Preset::rect},
      {"actionButtonBlank", Preset::rect}, {"roundRect", Preset::round_rect},
      {"flowChartAlternateProcess", Preset::round_rect}, {"round1Rect", Preset::round1_rect},
      {"round2SameRect", Preset::round2_same_rect}, {"snip1Rect", Preset::snip1_rect},
      {"snip2SameRect", Preset::snip2_same_rect}, {"snipRoundRect", Preset::snip_round_rect},
      {"foldedCorner", Preset::folded_corner}, {"cube", Preset::cube}, {"can", Preset::can},
      {"flowChartMagneticDisk", Preset::can}, {"ellipse", Preset::ellipse}, {"sun", Preset::ellipse},
      {"smileyFace", Preset::ellipse}, {"cloud", Preset::ellipse}, {"cloudCallout", Preset::ellipse},
      {"wedgeEllipseCallout", Preset::ellipse}, {"flowChartConnector", Preset::ellipse},
      {"flowChartSummingJunction", Preset::ellipse}, {"flowChartOr", Preset::ellipse},
      {"triangle", Preset::triangle}, {"flowChartExtract", Preset::extract}, {"rtTriangle", Preset::rt_triangle},
      {"diamond", Preset::diamond}, {"flowChartDecision", Preset::diamond}, {"parallelogram", Preset::parallelogram},
      {"flowChartInputOutput", Preset::input_output}, {"trapezoid", Preset::trapezoid},
      {"pentagon", Preset::pentagon}, {"regularPentagon", Preset::pentagon}, {"hexagon", Preset::hexagon},
      {"heptagon", Preset::heptagon}, {"octagon", Preset::octagon}, {"decagon", Preset::decagon},
      {"dodecagon", Preset::dodecagon}, {"flowChartOffpageConnector", Preset::offpage_connector},
      {"star4", Preset::star, 4}, {"star5", Preset::star, 5}, {"star6", Preset::star, 6}, {"star7", Preset::star, 7},
      {"star8", Preset::star, 8}, {"star10", Preset::star, 10}, {"star12", Preset::star, 12},
      {"star16", Preset::star, 16}, {"star24", Preset::star, 24}, {"star32", Preset::star, 32},
      {"irregularSeal1", Preset::star, 12}, {"irregularSeal2", Preset::star, 12}, {"plus", Preset::plus},
      {"mathPlus", Preset::math_plus}, {"donut", Preset::donut}, {"moon", Preset::moon}, {"heart", Preset::heart},
      {"teardrop", Preset::teardrop}, {"lightningBolt", Preset::lightning_bolt}, {"chevron", Preset::chevron},
      {"homePlate", Preset::home_plate}, {"arc", Preset::arc}, {"pie", Preset::pie}, {"chord", Preset::chord},
      {"blockArc", Preset::block_arc}, {"line", Preset::line}, {"straightConnector1", Preset::line},
      {"bentConnector2", Preset::bent_connector2}, {"bentConnector3", Preset::bent_connector3},
      {"bentConnector4", Preset::bent_connector3}, {"bentConnector5", Preset::bent_connector3},
      {"curvedConnector2", Preset::curved_connector}, {"curvedConnector3", Preset::curved_connector},
      {"curvedConnector4", Preset::curved_connector}, {"curvedConnector5", Preset::curved_connector},
      {"leftBracket", Preset::left_bracket}, {"rightBracket", Preset::right_bracket},
      {"leftBrace", Preset::left_brace}, {"rightBrace", Preset::right_brace}, {"bracketPair", Preset::bracket_pair},
      {"bracePair", Preset::bracket_pair}, {"rightArrow", Preset::right_arrow},
      {"leftArrow", Preset::left_arrow}, {"stripedRightArrow", Preset::right_arrow},
      {"notchedRightArrow", Preset::notched_right_arrow}, {"upArrow", Preset::up_arrow},
      {"downArrow", Preset::down_arrow}, {"leftRightArrow", Preset::left_right_arrow},
      {"upDownArrow", Preset::up_down_arrow}, {"wedgeRectCallout", Preset::wedge_callout},
      {"wedgeRoundRectCallout", Preset::wedge_round_callout}, {"callout1", Preset::line_callout},
      {"accentCallout1", Preset::line_callout}, {"borderCallout1", Preset::line_callout},
      {"flowChartManualOperation", Preset::manual_operation}, {"flowChartDocument", Preset::document},
      {"flowChartPreparation", Preset::preparation}, {"flowChartTerminator", Preset::terminator},
      {"flowChartMerge", Preset::merge}, {"flowChartPunchedCard", Preset::punched_card},
      {"flowChartManualInput", Preset::manual_input}, {"flowChartDelay", Preset::delay},
  };
  return entries;
}

const CatalogueEntry* find_preset(std::string_view name) {
  // A quick way out for names that cannot match: the shortest entry, such as "arc", has 3 bytes
  // and the longest, "flowChartPredefinedProcess", has 26. A new preset outside that range would
  // not be found until the limits are widened.
  if (name.size() < 3 || name.size() > 26) return nullptr;
  static const auto index = [] {
    std::unordered_map<std::string_view, const CatalogueEntry*> map;
    for (const auto& entry : catalogue()) map.emplace(entry.name, &entry);
    return map;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

float angle_radians(float value) { return value / 60000.0f * kPi / 180.0f; }

// Builds one preset: the box, its adjust values, and the geometry being filled.
struct PresetBuilder {
  // ss is the shorter side of the box, the base for adjust values that must look alike in width
  // and height.
  float w, h, ss;
  const AdjustValues& adjust;
  ShapeGeometry geometry;
  std::string d;

  // Returns the raw number from the document or the preset's default. No limit is applied here;
  // cases that need one, such as the braces, set it themselves.
  float value(std::string_view name, float fallback) const {
    auto it = adjust.find(std::string(name));
    return it == adjust.end() ? fallback : it->second;
  }
  // Adjust values are in 100000ths. In a 200 x 100 box, 16667 of the shorter side is about 16.7
  // points.
  float of_ss(std::string_view name, float fallback) const { return ss * value(name, fallback) / 100000.0f; }
  float of_w(std::string_view name, float fallback) const { return w * value(name, fallback) / 100000.0f; }
  float of_h(std::string_view name, float fallback) const { return h * value(name, fallback) / 100000.0f; }

  void M(float x, float y) { write_path_move(d, x, y); }
  void L(float x, float y) { write_path_line(d, x, y); }
  void A(float rx, float ry, int large, int sweep, float x, float y) {
    write_path_arc(d, rx, ry, static_cast<std::uint8_t>(large), static_cast<std::uint8_t>(sweep), x, y);
  }
  void C(float x1, float y1, float x2, float y2, float x, float y) { write_path_cubic(d, x1, y1, x2, y2, x, y); }
  void Z() { d += 'Z'; }
  void poly(const std::vector<PointF>& points) { write_polyline_path(d, points); }
  // Replaces the text rectangle. Cases that don't call it keep the full box set in
  // build_preset_shape_path.
  void text(float l, float t, float r, float b) { geometry.text_rect = {l, t, r, b}; }
  // A second subpath of edges drawn over the outline, not filled.
  void edges(std::string path) { geometry.paths.push_back({std::move(path), false, true}); }
  void open_line(PointF start, PointF start_ref, PointF end, PointF end_ref) {
    geometry.line_ends = LineEnds{start, start_ref, end, end_ref};
  }

  // Puts the outline first in the list, ahead of paths already added by edges(), so the outline's
  // fill does not cover them. It moves the path data and the geometry out, so a builder can be
  // finished only once.
  ShapeGeometry finish(bool filled = true) {
    geometry.paths.insert(geometry.paths.begin(), GeometryPath{std::move(d), filled, true});
    return std::move(geometry);
  }

  void box() { poly({{0, 0}, {w, 0}, {w, h}, {0, h}}); }

  // Walks 2n points clockwise from the top, with even ones on the outer ellipse and odd ones
  // pulled in towards the centre.
  void star(int n) {
    // The default depth depends on the point count. As the value is divided by 50000, a star of
    // four has its inner points at 0.25 of the radius, one of five at about 0.382 and one of eight
    // at 0.75.
    const float fallback = n == 4 ? 12500.0f : n == 5 ? 19098.0f : n == 6 ? 28868.0f : 37500.0f;
    const float inner = value("adj", fallback) / 50000.0f;
    std::vector<PointF> points;
    for (int k = 0; k < 2 * n; ++k) {
      const float phi = static_cast<float>(k) * kPi / static_cast<float>(n) - kPi / 2.0f;
      const float f = k % 2 == 0 ? 1.0f : inner;
      // x and y are scaled by their own half side, so the star stretches with a box that is not
      // square.
      points.push_back({w / 2 + std::cos(phi) * f * w / 2, h / 2 + std::sin(phi) * f * h / 2});
    }
    poly(points);
    text(0.3f * w, 0.3f * h, 0.7f * w, 0.7f * h);
  }

  // Draws the four presets cut from the box's ellipse. They share the outer arc and differ in how
  // it is closed.
  ShapeGeometry arc_shape(Preset kind) {
    const bool block = kind == Preset::block_arc;
    // The defaults are in 60000ths of a degree: an arc starts at 270 degrees, a block arc at 180,
    // pie and chord at 0.
    const float start_default = kind == Preset::arc ? 16200000.0f : block ? 10800000.0f : 0.0f;
    const float end_default = kind == Preset::pie || kind == Preset::chord ? 16200000.0f : 0.0f;
    const float start = angle_radians(value("adj1", start_default));
    float sweep = angle_radians(value("adj2", end_default)) - start;
    // The arc runs clockwise from the first angle to the second, so a negative difference gains a
    // full turn. The default arc from 270 to 0 degrees gives -270 + 360 = 90.
    if (!(sweep > 0)) sweep += kTwoPi;
    const float rx = w / 2, ry = h / 2;
    const PointF s = ellipse_point_at_angle(rx, ry, w / 2, h / 2, start);
    const PointF e = ellipse_point_at_angle(rx, ry, w / 2, h / 2, start + sweep);
    // Start and end points alone fit two arcs; this flag picks the longer one when the sweep
    // passes half a turn, as with the default pie of 270 degrees.
    const int large = sweep > kPi ? 1 : 0;
    M(s.x, s.y);
    A(rx, ry, large, 1, e.x, e.y);
    switch (kind) {
      case Preset::arc:
        open_line(s, s, e, e);
        return finish(false);
      case Preset::pie:
        L(w / 2, h / 2);
        Z();
        break;
      case Preset::chord:
        Z();
        break;
      // The block arc: a line to the inner ellipse, then back along it in the opposite direction
      // to the start angle.
      default: {
        const float t = of_ss("adj3", 25000);
        // A thickness greater than the radius leaves an inner radius of 0 instead of a negative
        // one.
        const float irx = std::max(rx - t, 0.0f), iry = std::max(ry - t, 0.0f);
        const PointF ie = ellipse_point_at_angle(irx, iry, w / 2, h / 2, start + sweep);
        const PointF is = ellipse_point_at_angle(irx, iry, w / 2, h / 2, start);
        L(ie.x, ie.y);
        A(irx, iry, large, 0, is.x, is.y);
        Z();
      }
    }
    return finish();
  }

  ShapeGeometry callout(Preset kind) {
    // The tip is given as an offset from the centre of the box. With the defaults in a 200 x 100
    // box it lies at about (58.3, 112.5), just below the bottom edge.
    const PointF tip{w / 2 + of_w("adj1", -20833), h / 2 + of_h("adj2", 62500)};
    write_rounded_rect_path(d, w, h, kind == Preset::wedge_round_callout ? 0.16667f * ss : 0.0f);
    const bool wedge = kind != Preset::line_callout;
    // A tip within the box draws no tail. For a line callout only a tip above or below the box
    // counts as outside.
    const bool outside = tip.y < 0 || tip.y > h || (wedge && (tip.x < 0 || tip.x > w));
    if (outside) {
      PointF b1, b2;
      // The vertical tests come first, so a tip beyond a corner gets its tail from the bottom or
      // top edge.
      if (tip.y > h) {
        // The base of the tail sits half a point inside the body, so the two overlap instead of
        // merely touching.
        b1 = {0.25f * w, h - 0.5f}, b2 = {0.42f * w, h - 0.5f};
      } else if (tip.y < 0) {
        b1 = {0.25f * w, 0.5f}, b2 = {0.42f * w, 0.5f};
      } else if (tip.x < 0) {
        b1 = {0.5f, 0.6f * h}, b2 = {0.5f, 0.75f * h};
      } else {
        b1 = {w - 0.5f, 0.6f * h}, b2 = {w - 0.5f, 0.75f * h};
      }
      // The tail joins the same path data as the body, as a second subpath, and so shares its fill
      // and stroke.
      poly({b1, tip, b2});
    }
    return finish();
  }

  // Draws the entry's case. Cases that break end in a filled outline, while open shapes return
  // their own unfilled result. A case that reports line ends has to set them before finish moves
  // the geometry out.
  ShapeGeometry build(const CatalogueEntry& entry) {
    switch (entry.preset) {
      case Preset::rect:
        box();
        break;
      case Preset::predefined_process: {
        box();
        std::string e;
        write_path_move(e, w / 8, 0);
        write_path_line(e, w / 8, h);
        write_path_move(e, 7 * w / 8, 0);
        write_path_line(e, 7 * w / 8, h);
        edges(std::move(e));
        break;
      }
      case Preset::round_rect: {
        const float r = of_ss("adj", 16667);
        write_rounded_rect_path(d, w, h, r);
        // 0.29289 is 1 - cos 45 degrees: the depth at which a corner arc crosses the diagonal. A
        // radius of 16.7 insets the text by about 4.9, so its corners touch the curve.
        const float inset = 0.29289f * r;
        text(inset, inset, w - inset, h - inset);
        break;
      }
      case Preset::round1_rect: {
        const float r = of_ss("adj", 16667);
        M(0, 0), L(w - r, 0), A(r, r, 0, 1, w, r), L(w, h), L(0, h), Z();
        break;
      }
      case Preset::round2_same_rect: {
        const float r1 = of_ss("adj1", 16667), r2 = of_ss("adj2", 0);
        M(r1, 0), L(w - r1, 0), A(r1, r1, 0, 1, w, r1), L(w, h - r2);
        // The lower corners are square by default. A radius of 0 takes the branch that draws them
        // with plain lines instead of arcs.
        if (r2 > 0) {
          A(r2, r2, 0, 1, w - r2, h), L(r2, h), A(r2, r2, 0, 1, 0, h - r2);
        } else {
          L(w, h), L(0, h);
        }
        L(0, r1), A(r1, r1, 0, 1, r1, 0), Z();
        break;
      }
      case Preset::snip1_rect: {
        const float s = of_ss("adj", 16667);
        poly({{0, 0}, {w - s, 0}, {w, s}, {w, h}, {0, h}});
        break;
      }
      case Preset::snip2_same_rect: {
        const float s = of_ss("adj1", 16667);
        poly({{s, 0}, {w - s, 0}, {w, s}, {w, h}, {0, h}, {0, s}});
        break;
      }
      case Preset::snip_round_rect: {
        const float r = of_ss("adj1", 16667), s = of_ss("adj2", 16667);
        M(r, 0), L(w - s, 0), L(w, s), L(w, h), L(0, h), L(0, r), A(r, r, 0, 1, r, 0), Z();
        break;
      }
      case Preset::folded_corner: {
        const float f = of_ss("adj", 16667);
        poly({{0, 0}, {w, 0}, {w, h - f}, {w - f, h}, {0, h}});
        break;
      }
      case Preset::cube: {
        const float f = of_ss("adj", 25000);
        poly({{0, f}, {f, 0}, {w, 0}, {w, h - f}, {w - f, h}, {0, h}});
        // The inner edges of the cube go into a separate unfilled path, as they lie on top of the
        // silhouette.
        std::string e;
        write_path_move(e, 0, f);
        write_path_line(e, w - f, f);
        write_path_line(e, w, 0);
        write_path_move(e, w - f, f);
        write_path_line(e, w - f, h);
        edges(std::move(e));
        // The text keeps to the front face, below the top face and left of the side face.
        text(0, f, w - f, h);
        break;
      }
      case Preset::can: {
        // The adjust value is the full height of the rim, and e is half of it, the ellipse's
        // vertical radius. In a 200 x 100 box e is 12.5, so the text runs from 25 to 87.5.
        const float e = of_ss("adj", 25000) / 2;
        M(0, e), A(w / 2, e, 0, 1, w, e), L(w, h - e), A(w / 2, e, 0, 1, 0, h - e), Z();
        std::string rim;
        write_path_move(rim, 0, e);
        // Sweep 0 takes the lower half of the rim ellipse, the front edge; the outline already
        // holds the upper half.
        write_path_arc(rim, w / 2, e, 0, 0, w, e);
        edges(std::move(rim));
        text(0, 2 * e, w, h - e);
        break;
      }
      case Preset::ellipse:
        write_circle_path(d, w / 2, h / 2, w / 2, h / 2);
        // The largest box inside the ellipse with its corners at 45 degrees. The margin is (1 -
        // cos 45 degrees) / 2, so 100 points of width leave 14.6 on each side.
        text(0.14645f * w, 0.14645f * h, 0.85355f * w, 0.85355f * h);
        break;
      case Preset::triangle:
      case Preset::extract: {
        // The flowchart form has its apex fixed in the middle; the plain triangle can move it.
        const float x = entry.preset == Preset::extract ? w / 2 : of_w("adj", 50000);
        poly({{x, 0}, {w, h}, {0, h}});
        // The text box starts at half height, where the sloping sides are at x / 2 and (w + x) /
        // 2, so its upper corners lie on them.
        text(x / 2, h / 2, (w + x) / 2, h);
        break;
      }
      case Preset::rt_triangle:
        poly({{0, 0}, {w, h}, {0, h}});
        text(w / 12, 7 * h / 12, 7 * w / 12, 11 * h / 12);
        break;
      case Preset::diamond:
        poly({{w / 2, 0}, {w, h / 2}, {w / 2, h}, {0, h / 2}});
        text(w / 4, h / 4, 3 * w / 4, 3 * h / 4);
        break;
      case Preset::parallelogram:
      case Preset::input_output: {
        // The flowchart form slants by a fifth of the width and reads no adjust value.
        const float o = entry.preset == Preset::input_output ? w / 5 : of_ss("adj", 25000);
        poly({{o, 0}, {w, 0}, {w - o, h}, {0, h}});
        text(0.75f * o, h / 6, w - 0.75f * o, 5 * h / 6);
        break;
      }
      case Preset::trapezoid: {
        const float t = of_ss("adj", 25000);
        poly({{t, 0}, {w - t, 0}, {w, h}, {0, h}});
        text(0.66f * t, h / 6, w - 0.66f * t, h);
        break;
      }
      case Preset::pentagon: {
        // The two lowest corners lie at sin 54 degrees below the centre, so a regular pentagon is
        // 1.809 radii high. Dividing by that stretches the shape to put the apex at 0 and the base
        // at h; with h = 100 the side corners are at about 38.2.
        const float lower = 1.0f + std::sin(54.0f * kPi / 180.0f);
        std::vector<PointF> points;
        for (int k = 0; k < 5; ++k) {
          const float theta = (-90.0f + 72.0f * static_cast<float>(k)) * kPi / 180.0f;
          points.push_back({w / 2 + (w / 2) * std::cos(theta), h * (1 + std::sin(theta)) / lower});
        }
        poly(points);
        text(0.2f * w, 0.25f * h, 0.8f * w, h);
        break;
      }
      case Preset::hexagon: {
        const float t = of_ss("adj", 25000);
        poly({{t, 0}, {w - t, 0}, {w, h / 2}, {w - t, h}, {t, h}, {0, h / 2}});
        text(t / 2, h / 8, w - t / 2, 7 * h / 8);
        break;
      }
      case Preset::heptagon:
        poly(compute_polygon_vertices(7, w, h));
        break;
      case Preset::decagon:
        poly(compute_polygon_vertices(10, w, h));
        break;
      case Preset::dodecagon:
        poly(compute_polygon_vertices(12, w, h));
        break;
      case Preset::octagon: {
        // The default cut gives equal sides in a square: at 100 points the corners take 29.3,
        // leaving straight sides of 41.4, the same length as the diagonals.
        const float c = of_ss("adj", 29289);
        poly({{c, 0}, {w - c, 0}, {w, c}, {w, h - c}, {w - c, h}, {c, h}, {0, h - c}, {0, c}});
        text(c / 2, c / 2, w - c / 2, h - c / 2);
        break;
      }
      case Preset::offpage_connector:
        poly({{0, 0}, {w, 0}, {w, 0.8f * h}, {w / 2, h}, {0, 0.8f * h}});
        break;
      case Preset::star:
        star(entry.points);
        break;
      case Preset::plus:
      case Preset::math_plus: {
        // The cut is measured on the shorter side for both directions, so the two bars are equally
        // inset from the corners.
        const float c = of_ss("adj", entry.preset == Preset::plus ? 25000 : 23520);
        poly({{c, 0}, {w - c, 0}, {w - c, c}, {w, c}, {w, h - c}, {w - c, h - c}, {w - c, h}, {c, h}, {c, h - c},
              {0, h - c}, {0, c}, {c, c}});
        text(0, c, w, h - c);
        break;
      }
      case Preset::donut: {
        const float t = of_ss("adj", 25000);
        write_circle_path(d, w / 2, h / 2, w / 2, h / 2);
        // A ring thicker than half the box closes the hole to radius 0 instead of turning it
        // inside out.
        const float rx = std::max(w / 2 - t, 0.0f), ry = std::max(h / 2 - t, 0.0f);
        // The hole is drawn in two halves, because a single arc cannot return to its own start.
        M(w / 2 - rx, h / 2), A(rx, ry, 0, 0, w / 2 + rx, h / 2), A(rx, ry, 0, 0, w / 2 - rx, h / 2), Z();
        break;
      }
      case Preset::moon: {
        const float m = of_w("adj", 50000);
        // Both curves are half ellipses centred on the right edge. The outer one reaches x = 0 and
        // the inner one x = m, so m is the thickness at mid height, half the width by default.
        M(w, 0), A(w, h / 2, 0, 0, w, h), A(w - m, h / 2, 0, 1, w, 0), Z();
        break;
      }
      case Preset::heart:
        M(w / 2, h / 4);
        // Control points lie outside the box, but the curve only leans towards them: this half is
        // widest at 0.9 of the width.
        C(w / 2, -h / 6, 1.4f * w, h / 6, w / 2, h);
        C(-0.4f * w, h / 6, w / 2, -h / 6, w / 2, h / 4);
        Z();
        break;
      case Preset::teardrop:
        M(0, h / 2), A(w / 2, h / 2, 0, 1, w / 2, 0), L(w, 0), L(w, h / 2), A(w / 2, h / 2, 0, 1, 0, h / 2), Z();
        break;
      case Preset::lightning_bolt:
        poly({{0.39f * w, 0}, {0.62f * w, 0.29f * h}, {0.53f * w, 0.34f * h}, {0.82f * w, 0.60f * h},
              {0.73f * w, 0.65f * h}, {w, h}, {0.55f * w, 0.71f * h}, {0.64f * w, 0.66f * h}, {0.31f * w, 0.44f * h},
              {0.40f * w, 0.38f * h}, {0, 0.17f * h}});
        break;
      case Preset::chevron: {
        const float p = of_ss("adj", 50000);
        // The notch on the left is as deep as the point on the right, so the two ends run
        // parallel.
        poly({{0, 0}, {w - p, 0}, {w, h / 2}, {w - p, h}, {0, h}, {p, h / 2}});
        text(p, 0, w - p, h);
        break;
      }
      case Preset::home_plate: {
        const float p = of_ss("adj", 50000);
        poly({{0, 0}, {w - p, 0}, {w, h / 2}, {w - p, h}, {0, h}});
        text(0, 0, w - p / 2, h);
        break;
      }
      case Preset::arc:
      case Preset::pie:
      case Preset::chord:
      case Preset::block_arc:
        return arc_shape(entry.preset);
      case Preset::line:
        M(0, 0), L(w, h);
        // Each end of a straight line uses the other end as its reference.
        open_line({0, 0}, {w, h}, {w, h}, {0, 0});
        return finish(false);
      case Preset::bent_connector2:
        M(0, 0), L(w, 0), L(w, h);
        open_line({0, 0}, {w, 0}, {w, h}, {w, 0});
        return finish(false);
      case Preset::bent_connector3: {
        // Connectors with four and five segments also come here, and only the first adjust value
        // is read, so they are drawn with one upright part.
        const float x = of_w("adj1", 50000);
        M(0, 0), L(x, 0), L(x, h), L(w, h);
        open_line({0, 0}, {x, 0}, {w, h}, {x, h});
        return finish(false);
      }
      case Preset::curved_connector: {
        const float x = of_w("adj1", 50000);
        // Both control points share one x and lie level with the ends, so the curve leaves and
        // arrives horizontally.
        M(0, 0), C(x, 0, x, h, w, h);
        open_line({0, 0}, {x, 0}, {w, h}, {x, h});
        return finish(false);
      }
      case Preset::right_bracket: {
        // The corner's height is a share of the box height but is held to the box width, so that a
        // tall, narrow bracket keeps short corners.
        const float ry = std::min(of_h("adj", 8333), w);
        M(0, 0), A(w, ry, 0, 1, w, ry), L(w, h - ry), A(w, ry, 0, 1, 0, h);
        return finish(false);
      }
      case Preset::left_bracket: {
        const float ry = std::min(of_h("adj", 8333), w);
        M(w, 0), A(w, ry, 0, 0, 0, ry), L(0, h - ry), A(w, ry, 0, 0, w, h);
        return finish(false);
      }
      case Preset::right_brace:
      case Preset::left_brace: {
        // Four arcs are stacked over the height, so a radius of at most h / 4 lets them fit when
        // the point is in the middle. With h = 100 the default radius is 8.3 and the straight
        // parts run from 8.3 to 41.7 and from 58.3 to 91.7.
        const float ry = std::min(of_h("adj1", 8333), h / 4), m = of_h("adj2", 50000), rx = w / 2;
        if (entry.preset == Preset::right_brace) {
          // The sweep flips for the two middle arcs, which turn outwards to form the point, and
          // flips back for the last one.
          M(0, 0), A(rx, ry, 0, 1, rx, ry), L(rx, m - ry), A(rx, ry, 0, 0, w, m), A(rx, ry, 0, 0, rx, m + ry);
          L(rx, h - ry), A(rx, ry, 0, 1, 0, h);
        } else {
          M(w, 0), A(rx, ry, 0, 0, rx, ry), L(rx, m - ry), A(rx, ry, 0, 1, 0, m), A(rx, ry, 0, 1, rx, m + ry);
          L(rx, h - ry), A(rx, ry, 0, 0, w, h);
        }
        return finish(false);
      }
      case Preset::bracket_pair: {
        const float r = of_ss("adj", 16667);
        // The two brackets are separate subpaths of one path that is stroked but not filled.
        M(r, h), A(r, r, 0, 1, 0, h - r), L(0, r), A(r, r, 0, 1, r, 0);
        M(w - r, 0), A(r, r, 0, 1, w, r), L(w, h - r), A(r, r, 0, 1, w - r, h);
        return finish(false);
      }
      case Preset::right_arrow:
      case Preset::notched_right_arrow:
      case Preset::left_arrow: {
        // The first adjust value is the shaft's share of the height: 50000 of 100 points puts the
        // shaft between 25 and 75.
        const float y0 = (1 - value("adj1", 50000) / 100000.0f) * h / 2, y1 = h - y0;
        const float l = of_ss("adj2", 50000), x = w - l;
        std::vector<PointF> points = {{0, y0}, {x, y0}, {x, 0}, {w, h / 2}, {x, h}, {x, y1}, {0, y1}};
        // The notch is half as deep as one running parallel to the head would be. With a head 50
        // long, a shaft 50 high and h = 100 it is 12.5.
        if (entry.preset == Preset::notched_right_arrow) points.push_back({0.5f * l * (y1 - y0) / h, h / 2});
        if (entry.preset == Preset::left_arrow) {
          // The left arrow is the right arrow mirrored. Its text rectangle is given already
          // mirrored, because only the points are flipped here.
          for (auto& p : points) p.x = w - p.x;
          text(l / 2, y0, w, y1);
        } else {
          text(0, y0, w - l / 2, y1);
        }
        poly(points);
        break;
      }
      case Preset::up_arrow:
      case Preset::down_arrow: {
        const float x0 = (1 - value("adj1", 50000) / 100000.0f) * w / 2, x1 = w - x0;
        const float l = of_ss("adj2", 50000);
        std::vector<PointF> points = {{x0, h}, {x0, l}, {0, l}, {w / 2, 0}, {w, l}, {x1, l}, {x1, h}};
        if (entry.preset == Preset::down_arrow) {
          // The down arrow is the up arrow flipped top to bottom.
          for (auto& p : points) p.y = h - p.y;
        }
        poly(points);
        break;
      }
      case Preset::left_right_arrow: {
        const float y0 = (1 - value("adj1", 50000) / 100000.0f) * h / 2, y1 = h - y0;
        const float l = of_ss("adj2", 50000);
        // The head length is taken from both ends, and the shaft fills what is left between them.
        poly({{0, h / 2}, {l, 0}, {l, y0}, {w - l, y0}, {w - l, 0}, {w, h / 2}, {w - l, h}, {w - l, y1}, {l, y1},
              {l, h}});
        break;
      }
      case Preset::up_down_arrow: {
        const float x0 = (1 - value("adj1", 50000) / 100000.0f) * w / 2, x1 = w - x0;
        const float l = of_ss("adj2", 50000);
        poly({{w / 2, 0}, {w, l}, {x1, l}, {x1, h - l}, {w, h - l}, {w / 2, h}, {0, h - l}, {x0, h - l}, {x0, l},
              {0, l}});
        break;
      }
      case Preset::wedge_callout:
      case Preset::wedge_round_callout:
      case Preset::line_callout:
        return callout(entry.preset);
      case Preset::manual_operation: {
        const float m = w / 5;
        poly({{0, 0}, {w, 0}, {w - m, h}, {m, h}});
        text(0.66f * m, h / 6, w - 0.66f * m, h);
        break;
      }
      case Preset::document:
        M(0, 0), L(w, 0), L(w, 0.83f * h), C(0.75f * w, 0.7f * h, 0.5f * w, 1.05f * h, 0, 0.92f * h), Z();
        text(0, 0, w, 0.8f * h);
        break;
      case Preset::preparation:
        poly({{0.2f * w, 0}, {0.8f * w, 0}, {w, h / 2}, {0.8f * w, h}, {0.2f * w, h}, {0, h / 2}});
        break;
      case Preset::terminator:
        // Half the shorter side as radius rounds the short ends completely.
        write_rounded_rect_path(d, w, h, ss / 2);
        break;
      case Preset::merge:
        poly({{0, 0}, {w, 0}, {w / 2, h}});
        text(w / 4, 0, 3 * w / 4, h / 2);
        break;
      case Preset::punched_card:
        poly({{0.2f * w, 0}, {w, 0}, {w, h}, {0, h}, {0, 0.2f * h}});
        break;
      case Preset::manual_input:
        poly({{0, 0.2f * h}, {w, 0}, {w, h}, {0, h}});
        break;
      case Preset::delay:
        // A single half ellipse forms the right side, from the middle of the top edge to the
        // middle of the bottom edge.
        M(0, 0), L(w / 2, 0), A(w / 2, h / 2, 0, 1, w / 2, h), L(0, h), Z();
        break;
    }
    return finish();
  }
};

}  // namespace

GuideTable build_guide_table(XmlElement custom_geometry, float width, float height) {
  // Guides are computed in EMU, so the box size in points is converted first. The named angles in
  // the table are in 60000ths of a degree, for example "cd4" = 5400000 for a quarter turn.
  const double W = static_cast<double>(width) * kEmuPerPoint, H = static_cast<double>(height) * kEmuPerPoint;
  const double ss = std::min(W, H), ls = std::max(W, H);
  GuideTable guides = {
      {"w", W},          {"h", H},          {"l", 0},           {"t", 0},           {"r", W},
      {"b", H},          {"hc", W / 2},     {"vc", H / 2},      {"wd2", W / 2},     {"hd2", H / 2},
      {"wd3", W / 3},    {"hd3", H / 3},    {"wd4", W / 4},     {"hd4", H / 4},     {"wd5", W / 5},
      {"hd5", H / 5},    {"wd6", W / 6},    {"hd6", H / 6},     {"wd8", W / 8},     {"hd8", H / 8},
      {"wd10", W / 10},  {"wd12", W / 12},  {"wd32", W / 32},   {"ss", ss},         {"ls", ls},
      {"ssd2", ss / 2},  {"ssd4", ss / 4},  {"ssd6", ss / 6},   {"ssd8", ss / 8},   {"ssd16", ss / 16},
      {"ssd32", ss / 32}, {"cd2", 10800000}, {"cd4", 5400000},  {"cd8", 2700000},   {"3cd4", 16200000},
      {"3cd8", 8100000}, {"5cd8", 13500000}, {"7cd8", 18900000},
  };
  // Adjust values are read before the guides, as the guides' formulas build on them. Within a list
  // the order of the document counts: a formula sees the values set so far.
  for (std::string_view list_name : {"avLst", "gdLst"}) {
    const XmlElement list = find_child_element(custom_geometry, list_name);
    for (XmlElement guide = list.first_child(); guide; guide = guide.next_sibling()) {
      if (guide.type() != pugi::node_element) continue;
      auto name = find_attribute(guide, "name");
      auto formula = find_attribute(guide, "fmla");
      if (!name || !formula) continue;
      // The formula is evaluated before the assignment, so a guide that reuses a name can read the
      // earlier value, built-in names included, and then replaces it.
      guides[std::string(*name)] = evaluate_guide_formula(*formula, guides);
    }
  }
  return guides;
}

double evaluate_guide_formula(std::string_view formula, const GuideTable& guides) {
  // An operator and three operands at most; further text is ignored.
  const auto tokens = split_tokens(formula, 4);
  if (tokens.empty()) return 0;
  // A missing operand counts as 0, so short formulas such as "abs x" need no checks of their own.
  auto operand = [&](std::size_t i) { return i < tokens.size() ? evaluate_guide_operand(guides, tokens[i]) : 0.0; };
  const std::string_view op = tokens[0];
  const double x = operand(1), y = operand(2), z = operand(3);
  if (op == "*/") return z == 0 ? 0 : (x * y) / z;
  if (op == "+-") return (x + y) - z;
  if (op == "+/") return z == 0 ? 0 : (x + y) / z;
  if (op == "?:") return x > 0 ? y : z;
  if (op == "abs") return std::fabs(x);
  // The x part is the first operand and y the second. The result goes back to 60000ths of a
  // degree: "at2 1 1" is 45 degrees, 2700000.
  if (op == "at2") return std::atan2(y, x) * 57.29577951308232 * 60000;
  // The cosine of the angle whose sides are y and z: "cat2 10 3 4" is 10 * 3/5 = 6, and the
  // matching "sat2" is 8.
  if (op == "cat2") return x * std::cos(std::atan2(z, y));
  if (op == "cos") return x * std::cos(degrees60k_to_radians(y));
  if (op == "max") return max_ignoring_nan(x, y);
  if (op == "min") return min_ignoring_nan(x, y);
  // Despite its name this is no remainder but the length of a vector: "mod 3 4 0" is 5.
  if (op == "mod") return std::sqrt(x * x + y * y + z * z);
  // Limits the middle operand to the range from the first to the third: "pin 0 60000 50000" gives
  // 50000. The lower limit is tested first, so it wins when the limits cross.
  if (op == "pin") return y < x ? x : y > z ? z : y;
  if (op == "sat2") return x * std::sin(std::atan2(z, y));
  if (op == "sin") return x * std::sin(degrees60k_to_radians(y));
  // Negative input and NaN give 0 instead of NaN.
  if (op == "sqrt") return x > 0 ? std::sqrt(x) : 0;
  if (op == "tan") return x * std::tan(degrees60k_to_radians(y));
  if (op == "val") return x;
  return 0;
}

ShapeGeometry evaluate_custom_geometry(XmlElement custom_geometry, float width, float height) {
  ShapeGeometry geometry;
  // The full box is the text area unless a usable rect element replaces it at the end.
  geometry.text_rect = {0, 0, width, height};
  const GuideTable guides = build_guide_table(custom_geometry, width, height);
  const XmlElement path_list = find_child_element(custom_geometry, "pathLst");
  if (!path_list) return geometry;
  const double W = static_cast<double>(width) * kEmuPerPoint, H = static_cast<double>(height) * kEmuPerPoint;
  for (XmlElement path : collect_child_elements(path_list, "path")) {
    // Each path gets a fresh reader, since its scale, current point and closed state are its own;
    // the guides are shared.
    PathReader reader{guides};
    reader.xs = path_scale(path, "w", W);
    reader.ys = path_scale(path, "h", H);
    const bool filled = find_attribute(path, "fill") != std::optional<std::string_view>("none");
    bool stroked = true;
    if (auto stroke = find_attribute(path, "stroke")) {
      // Only "false" and the single character "0" turn the stroke off. Any other text, or no
      // attribute, leaves the path stroked.
      if (*stroke == "false") stroked = false;
      else if (stroke->size() == 1) stroked = *stroke != "0";
    }
    for (XmlElement command = path.first_child(); command; command = command.next_sibling()) {
      if (command.type() != pugi::node_element) continue;
      reader.command(command);
      // Counts child elements over all paths, including those the reader ignores.
      ++geometry.commands;
    }
    if (!reader.closed && reader.drawn && reader.moved) {
      // Set only for a path that was moved to, drawn and not closed. When several paths qualify,
      // the last one's ends are kept.
      geometry.line_ends = LineEnds{reader.start, reader.start_ref, reader.scaled(reader.current), reader.end_ref};
    }
    geometry.paths.push_back({std::move(reader.d), filled, stroked});
  }
  if (const XmlElement rect = find_child_element(custom_geometry, "rect")) {
    const float l = read_guide_attribute(guides, rect, kEmuPerPoint, "l");
    const float t = read_guide_attribute(guides, rect, kEmuPerPoint, "t");
    const float r = read_guide_attribute(guides, rect, kEmuPerPoint, "r");
    const float b = read_guide_attribute(guides, rect, kEmuPerPoint, "b");
    // An empty or inverted rectangle is dropped, and so is one with a NaN side, because the
    // comparison is then false.
    if (l < r && t < b) geometry.text_rect = {l, t, r, b};
  }
  return geometry;
}

// Reads only literal values: "val 16667" gives 16667, while an entry with any other formula is
// skipped and the preset's default applies. When a name comes twice, the later value wins.
AdjustValues read_preset_adjust_values(XmlElement preset_geometry) {
  AdjustValues values;
  AdjustGuideWalk walk(preset_geometry);
  while (XmlElement guide = next_adjust_guide(walk)) {
    auto name = find_attribute(guide, "name");
    auto formula = find_attribute(guide, "fmla");
    if (!name || !formula || formula->size() < 4 || formula->substr(0, 4) != "val ") continue;
    auto value = parse_decimal(trim_unicode_space(formula->substr(4)));
    if (!value) continue;
    values[std::string(*name)] = static_cast<float>(*value);
  }
  return values;
}

ShapeGeometry build_preset_shape_path(std::string_view name, float width, float height, const AdjustValues& adjust) {
  // The builder refers to the adjust values without copying them, so they must outlive it.
  PresetBuilder builder{width, height, std::min(width, height), adjust, {}, {}};
  // Set before build, because cases with a smaller text area overwrite it.
  builder.text(0, 0, width, height);
  static const CatalogueEntry kRect{"rect", Preset::rect};
  const CatalogueEntry* entry = find_preset(name);
  return builder.build(entry ? *entry : kRect);
}

// The chain's order is the priority: the first element with a custom or preset geometry decides,
// and later ones are not consulted. Within one element custom geometry is tested first.
ShapeGeometry build_shape_geometry(const std::vector<XmlElement>& chain, float width, float height) {
  for (XmlElement element : chain) {
    const XmlElement properties = find_child_element(element, "spPr");
    if (const XmlElement custom = find_child_element(properties, "custGeom")) {
      return evaluate_custom_geometry(custom, width, height);
    }
    if (const XmlElement preset = find_child_element(properties, "prstGeom")) {
      const AdjustValues adjust = read_preset_adjust_values(preset);
      // A preset without a name is drawn as a rectangle, though its adjust values are still read.
      return build_preset_shape_path(find_attribute(preset, "prst").value_or("rect"), width, height, adjust);
    }
  }
  return build_preset_shape_path("rect", width, height, {});
}

// Lists the names in catalogue order. The views point at string literals, so they stay valid for
// the whole run.
const std::vector<std::string_view>& preset_shape_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : catalogue()) out.push_back(entry.name);
    return out;
  }();
  return names;
}

}  // namespace quorla

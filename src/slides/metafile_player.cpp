// The metafile player: state, mapping, numbers, and the path, text and bitmap writers.
#include "slides/metafile_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <png.h>

#include "formats/base64.h"
#include "formats/text_decode.h"
#include "slides/fonts.h"
#include "slides/number.h"
#include "slides/text_layout.h"
#include "slides/text_util.h"

namespace quorla {

// --- tolerant readers ---

std::uint16_t RecordBytes::u16(std::uint64_t at) const {
  // Missing bytes read as 0, so record handlers can read fixed offsets of a short record. The
  // offset is compared before it is subtracted; at + 2 could wrap for a huge offset taken from the
  // file.
  if (at > data.size() || data.size() - at < 2) return 0;
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t RecordBytes::u32(std::uint64_t at) const {
  if (at > data.size() || data.size() - at < 4) return 0;
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

float RecordBytes::f32(std::uint64_t at) const {
  // The bits are copied rather than cast through a pointer, which the aliasing rules forbid.
  // Missing bytes give 0.0, but bits from the file may also be NaN or infinite, and callers have
  // to expect that.
  const std::uint32_t bits = u32(at);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::optional<std::span<const std::uint8_t>> RecordBytes::slice(std::uint64_t at, std::uint64_t count) const {
  // All or nothing: a range that only partly fits gives no value, unlike the number readers, which
  // fall back to 0. An empty range that starts exactly at the end is accepted.
  if (at > data.size() || count > data.size() - at) return std::nullopt;
  return data.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
}

std::vector<MetafilePoint> read_points16(std::span<const std::uint8_t> data, std::uint64_t base, std::uint64_t first,
                                         std::uint64_t last) {
  std::vector<MetafilePoint> points;
  // first and last are point indices, not byte offsets, and last is excluded. Point k is read at
  // base + 4 * k, x before y.
  if (last <= first) return points;
  // Callers cut the count to the record; the reserve is bounded by the data all the same.
  points.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(last - first, data.size() / 4 + 1)));
  const RecordBytes bytes{data};
  for (std::uint64_t k = first; k < last; ++k) {
    const std::uint64_t o = base + 4 * k;
    points.emplace_back(bytes.i16(o), bytes.i16(o + 2));
  }
  return points;
}

std::vector<MetafilePoint> read_points32(std::span<const std::uint8_t> data, std::uint64_t base, std::uint64_t first,
                                         std::uint64_t last) {
  std::vector<MetafilePoint> points;
  if (last <= first) return points;
  // A wide point takes 8 bytes, so the data cannot hold more than size / 8 of them, and a larger
  // count does not enlarge the reservation.
  points.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(last - first, data.size() / 8 + 1)));
  const RecordBytes bytes{data};
  for (std::uint64_t k = first; k < last; ++k) {
    const std::uint64_t o = base + 8 * k;
    points.emplace_back(bytes.i32(o), bytes.i32(o + 4));
  }
  return points;
}

std::vector<Rgb8> collect_rgb_from_bgr(std::span<const std::uint8_t> data, std::uint64_t base, std::uint64_t stride,
                                       std::uint64_t first, std::uint64_t last) {
  std::vector<Rgb8> out;
  const RecordBytes bytes{data};
  for (std::uint64_t k = first; k < last; ++k) {
    // Entries are stored blue first. The stride is 3 or 4 bytes for the colour tables read here,
    // and with 4 the last byte of each entry is ignored.
    const std::uint64_t p = base + k * stride;
    out.push_back(Rgb8{bytes.u8(p + 2), bytes.u8(p + 1), bytes.u8(p)});
  }
  return out;
}

std::vector<std::uint16_t> collect_utf16_units(std::span<const std::uint8_t> bytes, std::size_t unit_size) {
  std::vector<std::uint16_t> units;
  // A smaller unit has no second byte to read, and a unit of 0 would never advance the loop.
  // Larger units contribute only their first two bytes, and an incomplete unit at the end is
  // dropped.
  if (unit_size < 2) return units;
  for (std::size_t i = 0; i + unit_size <= bytes.size(); i += unit_size) {
    units.push_back(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

std::string decode_utf16_bytes(std::span<const std::uint8_t> bytes) {
  return decode_utf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
}

std::string decode_latin1_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A Latin-1 byte is its own Unicode code point, so no table is needed. Bytes from 0x80 up take
  // two bytes in UTF-8, so the string may outgrow the reservation.
  for (std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

// --- state ---

MetafileObject MetafileObject::pen(std::uint32_t style, float width, std::uint32_t colour) {
  // Here and in the two functions below, fields that are not set keep the struct's defaults. The
  // kind decides which dc slot store_selected_object fills.
  MetafileObject o;
  o.kind = Kind::pen;
  o.style = style;
  o.width = width;
  o.colour = colour;
  return o;
}

MetafileObject MetafileObject::brush(std::uint32_t style, std::uint32_t colour) {
  MetafileObject o;
  o.kind = Kind::brush;
  o.style = style;
  o.colour = colour;
  return o;
}

MetafileObject MetafileObject::default_font() {
  MetafileObject o;
  o.kind = Kind::font;
  o.face = "Arial";
  return o;
}

// Pixels per logical unit on each axis, with the sign giving the direction. WMF is left at 1
// because its frame is expressed in window units too. Besides points, pen widths and font sizes
// are scaled with the x factor.
std::pair<double, double> metafile_mapping_scale(const MetafilePlayer& player) {
  if (!player.emf_mode) return {1, 1};
  const MetafileDcState& dc = player.dc;
  const auto [px, py] = player.px_per_mm;
  auto anisotropic = [&] {
    // A zero window extent would divide by zero, so that axis is left unscaled.
    const double a = dc.window_ext.first == 0 ? 1 : dc.viewport_ext.first / dc.window_ext.first;
    const double b = dc.window_ext.second == 0 ? 1 : dc.viewport_ext.second / dc.window_ext.second;
    return std::make_pair(a, b);
  };
  switch (dc.map_mode) {
    // Modes 2 to 6 have fixed units given in millimetres: 0.1, 0.01, 0.254 (a hundredth of an
    // inch), 0.0254 and 1/1440 inch. Their y axis points up, hence the minus. At 4 pixels per mm,
    // 100 units in mode 2 are 40 pixels across or 40 up.
    case 2: return {px * 0.1, -py * 0.1};
    case 3: return {px * 0.01, -py * 0.01};
    case 4: return {px * 0.254, -py * 0.254};
    case 5: return {px * 0.0254, -py * 0.0254};
    case 6: return {px * 0.017638888888888888, -py * 0.017638888888888888};
    case 8: return anisotropic();
    // The same scale must hold on both axes, so the smaller magnitude is used for both and each
    // axis keeps its own sign. Factors of 2 and -0.5 become 0.5 and -0.5.
    case 7: {
      auto [a, b] = anisotropic();
      double m = std::isnan(std::fabs(b)) ? std::fabs(a) : std::min(std::fabs(a), std::fabs(b));
      return {std::isnan(a) ? a : std::copysign(m, a), std::isnan(b) ? b : std::copysign(m, b)};
    }
    default: return {1, 1};
  }
}

std::pair<float, float> map_metafile_point(const MetafilePlayer& player, double x, double y) {
  const MetafileDcState& dc = player.dc;
  const MetafileWorld& w = dc.world;
  // The world transform comes first, and window and viewport are applied to its result; the order
  // matters once the transform scales or rotates.
  double X = x * w.m11 + y * w.m21 + w.dx;
  double Y = x * w.m12 + y * w.m22 + w.dy;
  if (player.emf_mode) {
    const auto [sx, sy] = metafile_mapping_scale(player);
    if (dc.map_mode >= 2 && dc.map_mode <= 8) {
      // With a window origin of 100, a viewport origin of 10 and a scale of 2, x = 150 becomes
      // (150 - 100) * 2 + 10 = 110.
      X = (X - dc.window_org.first) * sx + dc.viewport_org.first;
      Y = (Y - dc.window_org.second) * sy + dc.viewport_org.second;
    } else {
      // Outside modes 2 to 8 only the origins are applied, at a scale of 1.
      X = X - dc.window_org.first + dc.viewport_org.first;
      Y = Y - dc.window_org.second + dc.viewport_org.second;
    }
  }
  return {static_cast<float>(X), static_cast<float>(Y)};
}

// The dc gets its own object rather than a reference into the table. Deleting or replacing the
// table entry later therefore leaves the current selection as it is.
void store_selected_object(MetafileDcState& dc, MetafileObject object) {
  switch (object.kind) {
    case MetafileObject::Kind::pen: dc.pen = std::move(object); break;
    case MetafileObject::Kind::brush: dc.brush = std::move(object); break;
    case MetafileObject::Kind::font: dc.font = std::move(object); break;
    case MetafileObject::Kind::other: break;
  }
}

void select_metafile_object(MetafilePlayer& player, std::uint32_t index) {
  // In EMF the top bit marks a stock object that is never in the table. Brushes 0 to 4 go from
  // white to black, 5 is the hollow brush, 6 and 7 are a white and a black pen, 8 is the pen that
  // draws nothing, and the stock fonts all become the default font. Other numbers change nothing.
  if ((index & 0x80000000u) && player.emf_mode) {
    const std::uint32_t stock = index & 0x7FFFFFFFu;
    static constexpr std::uint32_t kBrushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0};
    if (stock <= 4) store_selected_object(player.dc, MetafileObject::brush(0, kBrushColours[stock]));
    else if (stock == 5) store_selected_object(player.dc, MetafileObject::brush(1, 0));
    else if (stock == 6) store_selected_object(player.dc, MetafileObject::pen(0, 0, 0xFFFFFF));
    else if (stock == 7) store_selected_object(player.dc, MetafileObject::pen(0, 0, 0));
    else if (stock == 8) store_selected_object(player.dc, MetafileObject::pen(5, 0, 0));
    else if (stock >= 10 && stock <= 17) store_selected_object(player.dc, MetafileObject::default_font());
    return;
  }
  // An index past the table or an emptied slot keeps the previous selection.
  if (index >= player.objects.size() || !player.objects[index]) return;
  store_selected_object(player.dc, *player.objects[index]);
}

// EMF names the slot itself and may overwrite it; WMF takes the first free one.
void add_metafile_object(MetafilePlayer& player, MetafileObject object, bool at_index, std::uint32_t index) {
  auto& table = player.objects;
  if (at_index) {
    // The index comes from the file and sizes the table, so it is limited before the resize. An
    // object beyond the limit is dropped.
    if (index >= kMaxMetafileObjects) return;
    if (table.size() < static_cast<std::size_t>(index) + 1) table.resize(static_cast<std::size_t>(index) + 1);
    table[index] = std::move(object);
    return;
  }
  for (auto& slot : table) {
    if (!slot) {
      slot = std::move(object);
      return;
    }
  }
  // With no free slot the table grows up to the limit; after that new objects are dropped.
  if (table.size() < kMaxMetafileObjects) table.emplace_back(std::move(object));
}

void delete_metafile_object(MetafilePlayer& player, std::uint64_t index) {
  // The slot is emptied, not erased, so the objects after it keep their numbers. The next WMF
  // object may take it over.
  if (index < player.objects.size()) player.objects[static_cast<std::size_t>(index)].reset();
}

// A count larger than the stack restores the oldest state and stops, so even a huge count costs no
// more than the states saved. With three saved and a count of 2, the second becomes current and
// the first stays on the stack.
void restore_metafile_states(MetafilePlayer& player, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count && !player.saved_states.empty(); ++i) {
    player.dc = std::move(player.saved_states.back());
    player.saved_states.pop_back();
  }
}

std::string format_metafile_number(float v) { return format_svg_number(v); }

std::string format_metafile_colour(std::uint32_t colour) {
  // Red is in the lowest byte, the reverse of the SVG order: 0x0000FF becomes #ff0000.
  return fmt::format("#{:02x}{:02x}{:02x}", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// --- paths, pens and brushes ---

std::string format_metafile_point(const MetafilePlayer& player, double x, double y) {
  const auto [px, py] = map_metafile_point(player, x, y);
  return format_metafile_number(px) + " " + format_metafile_number(py);
}

std::string write_metafile_poly_path(const MetafilePlayer& player, const std::vector<MetafilePoint>& points, bool closed) {
  // No points give an empty string even when a closed shape is asked for, and
  // write_metafile_path_style takes that as nothing to draw. Points are mapped here with the state
  // in force now, so later changes to the dc do not move a path already collected.
  std::string d;
  for (std::size_t i = 0; i < points.size(); ++i) {
    d += i == 0 ? 'M' : 'L';
    d += format_metafile_point(player, points[i].first, points[i].second);
  }
  if (closed && !d.empty()) d += 'Z';
  return d;
}

std::string draw_metafile_round_rect(const MetafilePlayer& player, double left, double top, double right, double bottom,
                                     double corner_width, double corner_height) {
  auto smaller = [](double corner, double side) { return std::isnan(side) ? corner : std::min(corner, side); };
  // The corner size is a full ellipse width, so its half is the radius, and it cannot exceed half
  // the side. A box 100 wide with a corner width of 300 gets a radius of 50.
  const double rx = smaller(corner_width * 0.5, std::fabs(right - left) * 0.5);
  const double ry = smaller(corner_height * 0.5, std::fabs(bottom - top) * 0.5);
  // Written with a negation so that NaN counts as no radius as well; the result is then a plain
  // rectangle.
  if (!(rx > 0) || !(ry > 0)) {
    return write_metafile_poly_path(player, {{left, top}, {right, top}, {right, bottom}, {left, bottom}}, true);
  }
  // The sides are sorted because the corner points below add and subtract the radii on the
  // assumption that l is left of r and t is above b.
  const double l = std::min(left, right), r = std::max(left, right), t = std::min(top, bottom), b = std::max(top, bottom);
  // The usual factor for drawing a quarter ellipse as one cubic curve: the control points lie this
  // share of the radius from the ends of the arc. With r = 100 and rx = 10 the top right arc
  // starts at x = 90 and its first control is at 95.523.
  const double k = 0.5523;
  const MetafilePoint p[17] = {{l + rx, t},          {r - rx, t},          {r - rx + k * rx, t}, {r, t + ry - k * ry},
                               {r, t + ry},          {r, b - ry},          {r, b - ry + k * ry}, {r - rx + k * rx, b},
                               {r - rx, b},          {l + rx, b},          {l + rx - k * rx, b}, {l, b - ry + k * ry},
                               {l, b - ry},          {l, t + ry},          {l, t + ry - k * ry}, {l + rx - k * rx, t},
                               {l + rx, t}};
  std::string s[17];
  // The curve is built in logical units and each point is mapped afterwards. The mapping is
  // affine, so rotated, skewed or mirrored corners come out right.
  for (int i = 0; i < 17; ++i) s[i] = format_metafile_point(player, p[i].first, p[i].second);
  return fmt::format("M{}L{}C{} {} {}L{}C{} {} {}L{}C{} {} {}L{}C{} {} {}Z", s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                     s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], s[16]);
}

std::string draw_metafile_ellipse(const MetafilePlayer& player, double left, double top, double right, double bottom) {
  const double cx = (left + right) * 0.5, rx = std::fabs(right - left) * 0.5;
  const double cy = (top + bottom) * 0.5, ry = std::fabs(bottom - top) * 0.5;
  // Four cubic curves starting at the point of largest x, with controls at 0.5523 of the radius.
  // For a box from 0 to 100 the centre and radius are 50 and the control offset is 27.615. Swapped
  // sides are harmless because the radii are absolute.
  const double kx = rx * 0.5523, ky = ry * 0.5523;
  auto pt = [&](double x, double y) { return format_metafile_point(player, x, y); };
  std::string d = "M" + pt(cx + rx, cy);
  const MetafilePoint segments[4][3] = {{{cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}},
                                        {{cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}},
                                        {{cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}},
                                        {{cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}}};
  for (const auto& s : segments) {
    d += "C" + pt(s[0].first, s[0].second) + " " + pt(s[1].first, s[1].second) + " " + pt(s[2].first, s[2].second);
  }
  return d + "Z";
}

void write_metafile_path_style(MetafilePlayer& player, const std::string& path, bool fill, bool stroke) {
  if (path.empty()) return;
  // While a path is open, shapes only add their geometry and the fill and stroke flags are
  // ignored. The record that ends the path decides those, after it has cleared open_path.
  if (player.open_path) {
    *player.open_path += path;
    return;
  }
  const MetafileDcState& dc = player.dc;
  std::string fill_text = R"( fill="none")";
  // Brush style 1 paints nothing, and style 2 is drawn as its plain colour at half opacity. Other
  // styles are drawn solid.
  if (fill && dc.brush.kind == MetafileObject::Kind::brush && dc.brush.style != 1) {
    fill_text = dc.brush.style == 2 ? fmt::format(R"( fill="{}" fill-opacity="0.5")", format_metafile_colour(dc.brush.colour))
                                    : fmt::format(R"( fill="{}")", format_metafile_colour(dc.brush.colour));
  }
  std::string stroke_text;
  // The low four bits of the style are the line pattern, of which 5 means no line; the higher bits
  // hold cap and join.
  if (stroke && dc.pen.kind == MetafileObject::Kind::pen && (dc.pen.style & 15) != 5) {
    float w;
    if (dc.pen.width > 0) {
      const double sx = metafile_mapping_scale(player).first;
      // The width grows by the length of the transformed x axis, so a pure rotation leaves it
      // alone: with m11 = 0.6 and m12 = 0.8 the factor is 1.
      w = static_cast<float>(dc.pen.width * std::sqrt(dc.world.m11 * dc.world.m11 + dc.world.m12 * dc.world.m12) *
                             std::fabs(sx));
    } else if (player.emf_mode) {
      // A pen without a width is the thinnest line, one pixel in EMF, where output units are
      // pixels.
      w = 1;
    } else {
      // WMF output is in window units, where 1 could be invisibly thin or far too thick. The line
      // is taken as 1/800 of the longer window side, so 20 units for a window of 16000.
      w = static_cast<float>(std::max(std::fabs(dc.window_ext.first), std::fabs(dc.window_ext.second)) / 800);
    }
    auto num = [](float v) { return format_metafile_number(v); };
    std::string dash;
    switch (dc.pen.style & 15) {
      // Dashes and gaps are multiples of the line width, so the pattern keeps its proportions at
      // any scale.
      case 1: dash = fmt::format(R"( stroke-dasharray="{} {}")", num(4 * w), num(2 * w)); break;
      case 2: dash = fmt::format(R"( stroke-dasharray="{} {}")", num(w), num(2 * w)); break;
      case 3:
      case 4: dash = fmt::format(R"( stroke-dasharray="{} {} {} {}")", num(4 * w), num(2 * w), num(w), num(2 * w)); break;
      default: break;
    }
    // For caps 1 is square and 2 is flat, for joins 1 is bevelled and 2 is mitred. Flat and mitred
    // are the SVG defaults and need no attribute; any other value is round.
    const std::uint32_t cap = (dc.pen.style >> 8) & 15, join = (dc.pen.style >> 12) & 15;
    const std::string cap_text = cap == 1 ? R"( stroke-linecap="square")" : cap == 2 ? "" : R"( stroke-linecap="round")";
    const std::string join_text = join == 2 ? "" : join == 1 ? R"( stroke-linejoin="bevel")" : R"( stroke-linejoin="round")";
    stroke_text = fmt::format(R"( stroke="{}" stroke-width="{}")", format_metafile_colour(dc.pen.colour),
                              num(std::max(w, 0.01f))) + dash + cap_text + join_text;
  }
  // A shape with neither fill nor stroke would be invisible, so no element is written for it.
  if (fill_text == R"( fill="none")" && stroke_text.empty()) return;
  fmt::format_to(std::back_inserter(player.svg), R"(<path d="{}"{}{} fill-rule="{}"/>)", path, fill_text, stroke_text,
                 dc.fill_rule);
}

// --- text ---

void draw_metafile_text(MetafilePlayer& player, double x, double y, std::string_view text) {
  const MetafileDcState& dc = player.dc;
  std::vector<char32_t> chars;
  for (char32_t c : decode_utf8(text)) {
    // Control characters have no glyph, and XML does not allow most of those below 0x20. They are
    // dropped before measuring, so width and output cover the same characters.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    chars.push_back(c);
  }
  std::string kept;
  for (char32_t c : chars) append_utf8(kept, c);
  // Text of spaces alone shows nothing, underlined or not, and is left out.
  if (trim_unicode_space(kept).empty() || dc.font.kind != MetafileObject::Kind::font) return;
  const auto face = resolve_font_family(dc.font.face, dc.font.weight >= 600, dc.font.italic);
  if (!face) return;
  const FaceMetrics metrics = load_cached_face(face->face);
  const double sx = metafile_mapping_scale(player).first;
  float size = static_cast<float>(std::fabs(dc.font.height) *
                                  std::sqrt(dc.world.m11 * dc.world.m11 + dc.world.m12 * dc.world.m12) * std::fabs(sx));
  size = std::max(size, 0.5f);
  // A positive height covers the whole cell, ascent plus descent, while a negative one is the font
  // size itself. With metrics adding up to 1.2, a height of 24 gives a size of 20 and -24 gives
  // 24. The 0.5 bounds the divisor.
  if (dc.font.height > 0) size /= std::max(metrics.ascent + metrics.descent, 0.5f);
  // The world transform comes from file floats, so the size may be NaN or infinite, which must not
  // reach the SVG attributes.
  if (!std::isfinite(size)) return;
  const auto [px, py] = map_metafile_point(player, x, y);
  float width = 0;
  for (char32_t c : chars) width += measure_char_advance(*face, c, size);
  float dx = 0, dy;
  // The text is always written from its left end, so right alignment (2) moves it back by its
  // measured width and centring (6) by half of that.
  switch (dc.text_align & 6) {
    case 2: dx = -width; break;
    case 6: dx = -width / 2; break;
    default: break;
  }
  // SVG places text by its baseline. Value 24 is already the baseline, 8 puts the bottom of the
  // cell at the point, and otherwise the top goes there: a size of 20 with an ascent of 0.9 moves
  // the baseline down by 18.
  switch (dc.text_align & 24) {
    case 8: dy = -metrics.descent * size; break;
    case 24: dy = 0; break;
    default: dy = metrics.ascent * size; break;
  }
  auto num = [](float v) { return format_metafile_number(v); };
  const std::string rotation =
      dc.font.escapement != 0
          ? fmt::format(R"svg( transform="rotate({} {} {})")svg", num(dc.font.escapement / -10.0f), num(px), num(py))
          : "";
  fmt::format_to(std::back_inserter(player.svg),
                 R"(<text x="{}" y="{}" font-family="{}" font-size="{}"{}{} fill="{}"{}{} xml:space="preserve">{}</text>)",
                 num(px + dx), num(py + dy), escape_svg_text(face->family), num(size),
                 face->weight != 400 ? fmt::format(R"( font-weight="{}")", face->weight) : "",
                 face->italic ? R"( font-style="italic")" : "", format_metafile_colour(dc.text_colour),
                 dc.font.underline ? R"( text-decoration="underline")" : "", rotation, escape_svg_text(kept));
}

// --- bitmaps ---

namespace {

// Width and height keep their sign: a negative height means that the rows are stored top first.
// core marks the 12-byte header, whose colour table entries have 3 bytes instead of 4.
struct DibHeader {
  std::uint32_t header_size = 0;
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = 0, colours_used = 0;
  bool core = false;
};

std::optional<DibHeader> read_dib_header(std::span<const std::uint8_t> bitmap) {
  const RecordBytes b{bitmap};
  if (bitmap.size() < 4) return std::nullopt;
  DibHeader h;
  h.header_size = b.u32(0);
  // The header must lie within the data, since decode_metafile_dib cuts the bitmap at header_size
  // without testing again.
  if (h.header_size < 12 || h.header_size > bitmap.size()) return std::nullopt;
  if (h.header_size == 12) {
    h.core = true;
    h.width = b.u16(4);
    h.height = b.i16(6);
    h.bits = b.u16(10);
  } else {
    h.width = b.i32(4);
    h.height = b.i32(8);
    h.bits = bitmap.size() >= 16 ? b.u16(14) : 0;
    h.compression = bitmap.size() >= 20 ? b.u32(16) : 0;
    h.colours_used = bitmap.size() >= 36 ? b.u32(32) : 0;
  }
  // abs() of the most negative 32-bit value is taken in 64 bits.
  const std::uint64_t w = static_cast<std::uint64_t>(std::llabs(h.width)), hh = static_cast<std::uint64_t>(std::llabs(h.height));
  // Each factor is at most 2 to the 31st, so the product fits in 64 bits. Empty and oversized
  // bitmaps are refused here, before any caller allocates pixels.
  if (w == 0 || hh == 0 || w * hh > kMaxMetafilePixels) return std::nullopt;
  return h;
}

void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

std::optional<std::vector<std::uint8_t>> encode_rgba_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                         std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> out;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero. Both
  // structs are freed there and no image is returned, whichever call below failed.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, png_write_to_vector, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t r = 0; r < height; ++r) {
    // The row offset is computed in size_t because row * width * 4 could exceed 32 bits.
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(r) * width * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_dib_pixels(std::span<const std::uint8_t> bitmap, std::uint32_t& width,
                                                            std::uint32_t& height) {
  // The result is RGBA, top row first, four bytes per pixel. width and height are set only on
  // success, so callers must not use them after an empty result.
  auto header = read_dib_header(bitmap);
  if (!header) return std::nullopt;
  const DibHeader& h = *header;
  const std::uint64_t w = static_cast<std::uint64_t>(std::llabs(h.width));
  const std::uint64_t rows = static_cast<std::uint64_t>(std::llabs(h.height));
  const RecordBytes b{bitmap};

  std::uint64_t table_size = 0;
  // Only depths up to 8 bits have their table read. A count of 0 means the full table, 16 entries
  // for 4 bits, and no more than 256 are read.
  if (h.bits < 9) table_size = h.colours_used != 0 ? std::min<std::uint64_t>(h.colours_used, 256) : (1ull << h.bits);
  // With compression 3 a 40-byte header is followed by three 4-byte colour masks, and the table or
  // the pixels start behind them.
  const std::uint64_t table_start = h.header_size + (h.compression == 3 && h.header_size == 40 ? 12 : 0);
  const std::uint64_t entry = h.core ? 3 : 4;
  const auto table = collect_rgb_from_bgr(bitmap, table_start, entry, 0, table_size);
  const std::uint64_t pixels_start = table_start + table_size * entry;
  // This must come before the row test below, whose unsigned subtraction would otherwise wrap.
  if (bitmap.size() < pixels_start) return std::nullopt;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return std::nullopt;
  // Rows are padded to whole 4-byte units. Five pixels of 24 bits are 120 bits, so (120 + 31) / 32
  // = 4 units, or 16 bytes.
  const std::uint64_t stride = (w * h.bits + 31) / 32 * 4;
  if (stride * rows > bitmap.size() - pixels_start) return std::nullopt;  // a row would run past the buffer

  // At 16 bits the red mask tells the two layouts apart: 0xF800 means 5-6-5, and anything else is
  // read as 5-5-5.
  const bool five_six_five = h.bits == 16 && h.compression == 3 && bitmap.size() >= 44 && b.u32(40) == 0xF800;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * rows * 4), 0);
  bool any_alpha = false;
  for (std::uint64_t r = 0; r < rows; ++r) {
    // A positive height stores the bottom row first, so the rows are read in reverse to give
    // top-down output.
    const std::uint64_t stored = h.height < 0 ? r : rows - 1 - r;
    const std::uint8_t* row = bitmap.data() + pixels_start + stored * stride;
    std::uint8_t* out = rgba.data() + r * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, out += 4) {
      std::uint32_t index = 0;
      switch (h.bits) {
        // The leftmost pixel is in the highest bits of each byte. For x = 10 that is byte 1,
        // shifted right by 7 - 2 = 5.
        case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
        case 8: index = row[x]; break;
        case 16: {
          const std::uint32_t word = row[2 * x] | (row[2 * x + 1] << 8);
          std::uint32_t red, green, blue = word & 31;
          if (five_six_five) {
            red = (word >> 11) & 31;
            green = ((word >> 5) & 63) * 255 / 63;
          } else {
            red = (word >> 10) & 31;
            green = ((word >> 5) & 31) * 255 / 31;
          }
          // Five bits are stretched to the full range, so 31 becomes 255 and 16 becomes 131,
          // rather than topping out at 248 as a plain shift would.
          out[0] = static_cast<std::uint8_t>(red * 255 / 31);
          out[1] = static_cast<std::uint8_t>(green);
          out[2] = static_cast<std::uint8_t>(blue * 255 / 31);
          out[3] = 255;
          // Pixels with direct colour skip the table lookup below; continue applies to the pixel
          // loop, not to the switch.
          continue;
        }
        case 24:
          out[0] = row[3 * x + 2];
          out[1] = row[3 * x + 1];
          out[2] = row[3 * x];
          out[3] = 255;
          continue;
        case 32:
          out[0] = row[4 * x + 2];
          out[1] = row[4 * x + 1];
          out[2] = row[4 * x];
          out[3] = row[4 * x + 3];
          any_alpha = any_alpha || out[3] != 0;
          continue;
      }
      // An index beyond the table leaves the zeros from the allocation, so the pixel comes out as
      // opaque black.
      if (index < table.size()) {
        out[0] = table[index].red;
        out[1] = table[index].green;
        out[2] = table[index].blue;
      }
      out[3] = 255;
    }
  }
  // Many 32-bit bitmaps leave the fourth byte at 0. If not one pixel has alpha, the byte is taken
  // as unused and everything is made opaque; otherwise the picture would be invisible.
  if (h.bits == 32 && !any_alpha) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  }
  width = static_cast<std::uint32_t>(w);
  height = static_cast<std::uint32_t>(rows);
  return rgba;
}

std::optional<DecodedDib> decode_metafile_dib(std::span<const std::uint8_t> bitmap) {
  auto header = read_dib_header(bitmap);
  if (!header) return std::nullopt;
  DecodedDib dib;
  dib.width = static_cast<std::uint32_t>(std::llabs(header->width));
  dib.height = static_cast<std::uint32_t>(std::llabs(header->height));
  // These two values mark an embedded compressed image. Only PNG is accepted, recognised by its
  // signature, and its bytes are passed on without being decoded here.
  if (header->compression == 4 || header->compression == 5) {
    auto rest = bitmap.subspan(header->header_size);
    static constexpr std::uint8_t kSignature[4] = {0x89, 'P', 'N', 'G'};
    // 24 bytes reach to the end of the PNG's width and height, which are big-endian at 16 and 20.
    if (rest.size() < 24 || !std::equal(kSignature, kSignature + 4, rest.begin())) return std::nullopt;
    // The renderer decodes the PNG at the size its own header claims, whatever the bitmap's header says.
    auto be32 = [&](std::size_t at) {
      return std::uint64_t{rest[at]} << 24 | std::uint64_t{rest[at + 1]} << 16 | std::uint64_t{rest[at + 2]} << 8 | rest[at + 3];
    };
    dib.pixels = be32(16) * be32(20);
    if (dib.pixels > kMaxMetafilePixels) return std::nullopt;
    dib.png.assign(rest.begin(), rest.end());
    return dib;
  }
  std::uint32_t w = 0, h = 0;
  auto pixels = decode_dib_pixels(bitmap, w, h);
  if (!pixels) return std::nullopt;
  auto png = encode_rgba_png(*pixels, w, h);
  if (!png) return std::nullopt;
  dib.png = std::move(*png);
  // These pixels were encoded here, so the PNG has exactly the header's size and needs no separate
  // check.
  dib.pixels = std::uint64_t{w} * h;
  return dib;
}

void draw_metafile_bitmap(MetafilePlayer& player, std::span<const std::uint8_t> bitmap, double x, double y,
                          double width, double height, const std::optional<DibSourceArea>& source) {
  // The bitmaps of one metafile together stay within the pixel budget; the rest are not drawn.
  const auto header = read_dib_header(bitmap);
  if (!header) return;
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(std::llabs(header->width)) * static_cast<std::uint64_t>(std::llabs(header->height));
  // This first test uses the header alone, so a bitmap over the budget is turned away before it is
  // decoded. The second is needed because an embedded PNG may be larger than the header says, and
  // the larger figure is charged.
  if (player.bitmap_pixels + pixels > kMaxMetafilePixels) return;
  auto dib = decode_metafile_dib(bitmap);
  if (!dib || player.bitmap_pixels + std::max(pixels, dib->pixels) > kMaxMetafilePixels) return;
  player.bitmap_pixels += std::max(pixels, dib->pixels);
  const auto [x1, y1] = map_metafile_point(player, x, y);
  // Only two opposite corners are mapped, and the picture fills the upright box between them. A
  // negative width or height simply swaps the corners, which the mirroring below picks up.
  const auto [x2, y2] = map_metafile_point(player, x + width, y + height);
  if (x2 - x1 == 0 || y2 - y1 == 0) return;
  const float left = std::min(x1, x2), top = std::min(y1, y2), w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
  auto num = [](float v) { return format_metafile_number(v); };
  std::string mirror;
  // The box itself is sorted, so a swapped axis is restored by scaling with -1 about the centre.
  // With x1 = 100 and x2 = 0, the box runs from 0 to 100 and is mirrored about 50.
  if (x1 > x2 || y1 > y2) {
    const float cx = left + w / 2, cy = top + h / 2;
    mirror = fmt::format(R"svg( transform="translate({} {}) scale({} {}) translate({} {})")svg", num(cx), num(cy),
                         x1 > x2 ? -1 : 1, y1 > y2 ? -1 : 1, num(-cx), num(-cy));
  }
  const std::string uri = "data:image/png;base64," + encode_base64_padded(dib->png);
  // A partial source is drawn through a nested svg whose viewBox is the source area, with the
  // whole image inside. For the right half of a 100 by 100 bitmap the viewBox is 50 0 50 100. A
  // source covering the whole bitmap needs no crop. Both sizes are tested for at least 1 before
  // the casts, which would turn negatives into huge values.
  if (source && source->width >= 1 && source->height >= 1 &&
      (source->x != 0 || source->y != 0 || static_cast<std::uint32_t>(source->width) != dib->width ||
       static_cast<std::uint32_t>(source->height) != dib->height)) {
    fmt::format_to(std::back_inserter(player.svg),
                   R"(<svg x="{}" y="{}" width="{}" height="{}" viewBox="{} {} {} {}" preserveAspectRatio="none"{}><image width="{}" height="{}" xlink:href="{}"/></svg>)",
                   num(left), num(top), num(w), num(h), source->x, source->y, source->width, source->height, mirror,
                   dib->width, dib->height, uri);
    return;
  }
  fmt::format_to(std::back_inserter(player.svg),
                 R"(<image x="{}" y="{}" width="{}" height="{}" preserveAspectRatio="none"{} xlink:href="{}"/>)",
                 num(left), num(top), num(w), num(h), mirror, uri);
}

}  // namespace quorla

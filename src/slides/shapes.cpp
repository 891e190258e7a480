// Drawing shapes and connectors.
#include "slides/shapes.h"

#include <cmath>

#include <fmt/format.h>

#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/text_frame.h"
#include "slides/text_layout.h"

namespace quorla {

namespace {

// Multiples of the line width unit, used for the width and the length of a marker alike; anything
// but "sm" and "lg", an empty size included, counts as medium.
float marker_factor(std::string_view size) { return size == "sm" ? 2.0f : size == "lg" ? 5.0f : 3.0f; }

// The colour of line-end markers: the outline's solid colour or its last gradient stop.
std::optional<SlideColour> marker_colour(const SlideFill& fill) {
  if (fill.kind == SlideFill::Kind::solid) return fill.colour;
  if (fill.kind == SlideFill::Kind::gradient) {
    // Calling `back` on an empty list would be undefined, so a gradient without stops gives black.
    // Fill kinds other than solid and gradient give no colour, and the line then gets no markers.
    return fill.gradient.stops.empty() ? kOpaqueBlack : fill.gradient.stops.back().colour;
  }
  return std::nullopt;
}

// Draws one line end with its tip at `p`, pointing away from `q`, the point the line arrives from.
// `u` is the unit that sizes grow by. Example: p 100 50, q 0 50, u 2 and medium sizes give w = l =
// 6, the base centre b at 94 50 and the base corners at 94 53 and 94 47.
void write_marker(const LineEnd& end, PointF p, PointF q, float u, float outline_width, const std::string& colour,
                  std::string& body) {
  const float w = marker_factor(end.width) * u, l = marker_factor(end.length) * u;
  const float dx = p.x - q.x, dy = p.y - q.y;
  const float norm = std::sqrt(dx * dx + dy * dy);
  // Points that coincide give no direction, and dividing by their distance would put invalid
  // numbers into the path.
  if (norm < 0.001f) return;
  const float ux = dx / norm, uy = dy / norm;
  const float nx = -uy, ny = ux;
  const PointF b{p.x - ux * l, p.y - uy * l};
  const PointF a1{b.x + nx * w / 2, b.y + ny * w / 2}, a2{b.x - nx * w / 2, b.y - ny * w / 2};
  // Centred on the line's end rather than behind it. Both radii come from the width, so the result
  // is a circle and the length has no effect.
  if (end.kind == "oval") {
    body += fmt::format(R"(<ellipse cx="{}" cy="{}" rx="{}" ry="{}" fill="{}"/>)", n(p.x), n(p.y), n(w / 2), n(w / 2),
                        colour);
  } else if (end.kind == "arrow") {
    // An open arrow is stroked with the real outline width, not with `u`, so its strokes match the
    // line even where `u` was raised to its minimum.
    body += fmt::format(
        R"(<path d="M{} {}L{} {}L{} {}" fill="none" stroke="{}" stroke-width="{}" stroke-linejoin="miter"/>)", n(a1.x),
        n(a1.y), n(p.x), n(p.y), n(a2.x), n(a2.y), colour, n(outline_width));
  } else if (end.kind == "stealth") {
    // The notch lies 0.6 of the length behind the tip, in front of the base corners, which gives
    // the swept-back form. In the example above it is at 96.4 50.
    const PointF notch{p.x - ux * 0.6f * l, p.y - uy * 0.6f * l};
    body += fmt::format(R"(<path d="M{} {}L{} {}L{} {}L{} {}Z" fill="{}"/>)", n(p.x), n(p.y), n(a1.x), n(a1.y),
                        n(notch.x), n(notch.y), n(a2.x), n(a2.y), colour);
  } else if (end.kind == "diamond") {
    const PointF g{p.x - ux * l / 2, p.y - uy * l / 2};
    body += fmt::format(R"(<path d="M{} {}L{} {}L{} {}L{} {}Z" fill="{}"/>)", n(g.x + nx * w / 2), n(g.y + ny * w / 2),
                        n(g.x + ux * l), n(g.y + uy * l), n(g.x - nx * w / 2), n(g.y - ny * w / 2), n(g.x - ux * l),
                        n(g.y - uy * l), colour);
  } else {
    // Any kind not named above becomes a plain filled triangle.
    body += fmt::format(R"(<path d="M{} {}L{} {}L{} {}Z" fill="{}"/>)", n(p.x), n(p.y), n(a1.x), n(a1.y), n(a2.x),
                        n(a2.y), colour);
  }
}

// Text style kind by placeholder type: 0 title, 1 body, 2 other.
int text_style_kind(const std::optional<std::string>& type) {
  // No type means the shape is no placeholder. Types not named here count as body, and so does the
  // "obj" that `find_placeholder` gives to a placeholder without a type.
  if (!type) return 2;
  if (*type == "title" || *type == "ctrTitle") return 0;
  if (*type == "dt" || *type == "ftr" || *type == "hdr" || *type == "sldNum") return 2;
  return 1;
}

// Writes the text in slide coordinates, outside the shape's own transform group. The shape's flips
// therefore never mirror the letters, and rotation has to be applied here again.
void render_shape_text_body(const DrawArgs& args, XmlElement shape, const PlaceholderChain& chain,
                            const ShapeBox& box, const ShapeGeometry& geometry, XmlElement style) {
  auto body = find_child_element(shape, "txBody");
  if (!body) return;
  SlideContext& context = args.context;
  std::optional<RunProperties> style_run;
  if (auto font_ref = find_child_element(style, "fontRef")) {
    RunProperties run;
    auto idx = find_attribute(font_ref, "idx");
    // An `idx` other than these two leaves the font unset, while the colour of the reference is
    // still used.
    if (idx == std::optional<std::string_view>("major")) run.latin_font = context.major_font;
    else if (idx == std::optional<std::string_view>("minor")) run.latin_font = context.minor_font;
    run.colour = read_child_colour(font_ref, context.theme_colours, std::nullopt);
    style_run = std::move(run);
  }
  float x = box.x, y = box.y, w = box.width, h = box.height;
  float area_x, area_y, area_w, area_h, angle;
  auto txfrm = find_child_element(shape, "txXfrm");
  auto off = find_child_element(txfrm, "off"), ext = find_child_element(txfrm, "ext");
  auto tx = read_trimmed_number_attribute(off, "x"), ty = read_trimmed_number_attribute(off, "y");
  auto tcx = read_trimmed_number_attribute(ext, "cx"), tcy = read_trimmed_number_attribute(ext, "cy");
  // A separate text transform counts only if all four numbers are there. It then replaces the
  // shape's box entirely: its own rotation is used instead of the shape's, and x, y, w and h are
  // overwritten so that the text turns about the centre of its own rectangle.
  if (tx && ty && tcx && tcy) {
    const auto& t = args.transform;
    x = static_cast<float>((*tx * t.scale_x + t.offset_x) / 12700);
    y = static_cast<float>((*ty * t.scale_y + t.offset_y) / 12700);
    w = static_cast<float>(*tcx * t.scale_x / 12700);
    h = static_cast<float>(*tcy * t.scale_y / 12700);
    area_x = x, area_y = y, area_w = std::max(w, 1.0f), area_h = std::max(h, 1.0f);
    angle = static_cast<float>(read_trimmed_number_attribute(txfrm, "rot").value_or(0)) / 60000.0f;
  } else {
    const auto& r = geometry.text_rect;
    // The text rectangle of the geometry is relative to the corner of the box. Its sides are held
    // to at least 1 point, so the layout never receives an empty or negative area.
    area_x = x + r.left;
    area_y = y + r.top;
    area_w = std::max(r.right - r.left, 1.0f);
    area_h = std::max(r.bottom - r.top, 1.0f);
    // A vertical flip turns the text upside down instead of mirroring it, so a rotation of 30
    // becomes 210. A horizontal flip leaves the text as it is.
    angle = box.rotation + (box.flip_v ? 180.0f : 0.0f);
  }
  auto frame = render_shape_text(context, body, chain.elements(), text_style_kind(chain.placeholder_type),
                                 std::move(style_run), std::nullopt);
  if (!frame) return;
  std::string text;
  render_text_body(*frame, area_x, area_y, area_w, area_h, text);
  if (std::fabs(angle) > 0.001f) {
    // Turns about the centre of the box, not of the text area, so that text set off-centre stays
    // in its place on the rotated shape.
    args.out += fmt::format(R"~(<g transform="rotate({} {} {})">{}</g>)~", n(angle), n(x + w * 0.5f), n(y + h * 0.5f), text);
  } else {
    args.out += text;
  }
}

}  // namespace

// Index 0 means no fill. Indexes from 1000 select from the background list after taking off 1000,
// so 1002 asks for its entry 2, and lower ones select from the normal fill list. If the entry is
// missing or can't be read, the reference's own colour is used as a solid fill.
std::optional<SlideFill> read_style_fill(SlideContext& context, XmlElement style) {
  auto reference = read_style_reference(context, style, "fillRef");
  if (!reference || reference->index == 0) return std::nullopt;
  auto entry = reference->index >= 1000
                   ? find_theme_style_entry(context.theme_root, "bgFillStyleLst", reference->index - 1000)
                   : find_theme_style_entry(context.theme_root, "fillStyleLst", reference->index);
  if (entry) {
    const std::string theme_path = context.theme_path;
    if (auto fill = read_fill(context, entry, reference->colour, theme_path)) return fill;
  }
  if (reference->colour) return SlideFill::solid(*reference->colour);
  return std::nullopt;
}

// Each attribute starts with a space, so the result can be put straight after an element name or
// another attribute. Cap "butt" and join "miter" are the SVG defaults and are left out. The width
// is held to at least 0.1 so that a zero-width line stays visible.
std::string write_stroke_attributes(SlideContext& context, const LineStyle& line, float width, float height) {
  std::string out = write_svg_paint(context, line.fill, width, height, "stroke");
  out += fmt::format(R"( stroke-width="{}")", n(std::max(line.width, 0.1f)));
  if (line.cap != "butt") out += fmt::format(R"( stroke-linecap="{}")", line.cap);
  if (line.join != "miter") out += fmt::format(R"( stroke-linejoin="{}")", line.join);
  if (line.dash_array) out += fmt::format(R"( stroke-dasharray="{}")", *line.dash_array);
  return out;
}

void render_outer_shadow(SlideContext& context, XmlElement shadow, const std::optional<SlideColour>& placeholder_colour,
                         const ShapeBox& box, const std::vector<GeometryPath>& paths, bool has_fill, bool has_outline,
                         float outline_width, std::string& out) {
  auto colour = read_child_colour(shadow, context.theme_colours, placeholder_colour);
  // A shadow without a colour, or one that is almost fully transparent, is dropped before any
  // markup or filter is made.
  if (!colour || colour->alpha <= 0.01f) return;
  auto number = [&](std::string_view name, double fallback) {
    return read_trimmed_number_attribute(shadow, name).value_or(fallback);
  };
  const float blur = static_cast<float>(number("blurRad", 0) / 12700);
  const float distance = static_cast<float>(number("dist", 0) / 12700);
  const float direction = static_cast<float>(number("dir", 0) / 60000) * 0.017453292f;
  const float sx = static_cast<float>(number("sx", 100000) / 100000), sy = static_cast<float>(number("sy", 100000) / 100000);
  // The angle runs clockwise because y grows downwards in SVG. A `dist` of 38100 and a `dir` of
  // 5400000 are 3 points at 90 degrees, so dx is 0 and dy is 3: straight down.
  const float dx = std::cos(direction) * distance, dy = std::sin(direction) * distance;
  const std::string colour_text = format_svg_colour(*colour);

  std::string body;
  for (const auto& path : paths) {
    // The shadow repeats what the shape shows: a path casts a filled shadow only if the shape has
    // a fill and the path takes it, and the same goes for its outline.
    std::string fill = has_fill && path.filled ? fmt::format(R"( fill="{}")", colour_text) : R"( fill="none")";
    std::string stroke = has_outline && path.stroked
                             ? fmt::format(R"( stroke="{}" stroke-width="{}")", colour_text, n(outline_width))
                             : std::string();
    if (fill == R"( fill="none")" && stroke.empty()) continue;
    write_shape_path(body, path.d, fill, stroke, context.next_id);
  }
  if (body.empty()) return;
  std::string filter;
  if (blur > 0.1f) {
    // The id comes from the counter in the context, so it differs from the other ids drawn from
    // it. The filter goes to the shared definitions, not to the shape's own output.
    std::string id = fmt::format("s{}", ++context.next_id);
    // The region reaches half the size beyond each side so that the blur has room to fade out. The
    // deviation is half the blur radius: a `blurRad` of 50800 is 4 points and gives 2.
    context.defs += fmt::format(
        R"(<filter id="{}" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="{}"/></filter>)", id,
        n(blur * 0.5f));
    filter = fmt::format(R"~( filter="url(#{})")~", id);
  }
  std::string scale;
  if (std::fabs(sx - 1) > 0.001f || std::fabs(sy - 1) > 0.001f) {
    // Scales about the centre of the box, so an enlarged shadow shows evenly on all sides before
    // the offset moves it.
    scale = fmt::format(" translate({} {}) scale({} {}) translate({} {})", n(box.width * 0.5f), n(box.height * 0.5f),
                        n(sx), n(sy), n(box.width * -0.5f), n(box.height * -0.5f));
  }
  // The offset stands outside the box's transform, so turning or flipping the shape does not
  // change the direction of its shadow. Opacity is set on the group as a whole, so a fill and an
  // outline that overlap don't add up to a darker band.
  out += fmt::format(R"~(<g transform="translate({} {})" opacity="{}"{}><g transform="{}{}">{}</g></g>)~", n(dx), n(dy),
                     n(colour->alpha), filter, write_svg_transform(box), scale, body);
}

// Must run before the shape's body is written, since it appends to the same output and the shadow
// has to lie beneath.
void render_shape_effects(SlideContext& context, const std::vector<XmlElement>& chain, XmlElement style,
                          const ShapeBox& box, const std::vector<GeometryPath>& paths, bool has_fill, bool has_outline,
                          float outline_width, std::string& out) {
  for (auto element : chain) {
    auto effects = find_child_element(find_child_element(element, "spPr"), "effectLst");
    if (!effects) continue;
    if (auto shadow = find_child_element(effects, "outerShdw")) {
      render_outer_shadow(context, shadow, std::nullopt, box, paths, has_fill, has_outline, outline_width, out);
    }
    // The nearest effect list settles the matter even if it has no outer shadow: an empty list on
    // the shape switches off the shadows of its placeholders and of the theme.
    return;
  }
  auto reference = read_style_reference(context, style, "effectRef");
  if (!reference || reference->index == 0) return;
  auto shadow = find_child_element(
      find_child_element(find_theme_style_entry(context.theme_root, "effectStyleLst", reference->index), "effectLst"),
      "outerShdw");
  if (shadow) {
    // The reference's colour goes along as the placeholder colour, because theme effects may leave
    // their colour to the shape that uses them.
    render_outer_shadow(context, shadow, reference->colour, box, paths, has_fill, has_outline, outline_width, out);
  }
}

void render_shape(const DrawArgs& args, XmlElement shape) {
  SlideContext& context = args.context;
  auto chain = find_placeholder(context, shape, args.part_path, args.is_slide);
  auto box = resolve_shape_box(chain.entries, args.transform);
  // Without a place nothing is drawn, the text included.
  if (!box) return;
  auto style = find_child_element(shape, "style");
  const auto elements = chain.elements();

  // Fill: own, then a style fillRef at once, then the placeholders, then the style.
  std::optional<SlideFill> fill =
      find_shape_fill(context, find_child_element(shape, "spPr"), std::nullopt, chain.entries[0].part_path, args.group_fill);
  // Tests whether a fill was found, not whether it paints: a fill of kind `none` is a value too
  // and ends the search. A `fillRef` also ends it, even if it yields nothing, so the placeholders
  // are then not asked.
  if (!fill && find_child_element(style, "fillRef")) {
    fill = read_style_fill(context, style);
  } else if (!fill) {
    for (std::size_t i = 1; i < chain.entries.size() && !fill; ++i) {
      // Each inherited fill is read with the path of the part it comes from, because picture ids
      // in it refer to that part's relationships.
      fill = find_shape_fill(context, find_child_element(chain.entries[i].element, "spPr"), std::nullopt,
                             chain.entries[i].part_path, args.group_fill);
    }
    if (!fill) fill = read_style_fill(context, style);
  }
  const bool has_fill = fill && fill->kind != SlideFill::Kind::none;
  auto outline = read_outline(context, elements, style);
  const float w = std::max(box->width, 0.0f), h = std::max(box->height, 0.0f);
  ShapeGeometry geometry = build_shape_geometry(elements, w, h);
  // Charged before any path is written, so an overly complex geometry counts against the budget
  // ahead of the work of drawing it.
  charge_path_points(context, geometry.commands);

  std::string body;
  for (const auto& path : geometry.paths) {
    std::string fill_attribute = R"( fill="none")";
    if (fill && path.filled) {
      // A picture is drawn as content of its own, clipped to the path, and the path's fill stays
      // "none". The path itself is then written only if it has a stroke, which lies over the
      // picture.
      if (fill->kind == SlideFill::Kind::picture) {
        (void)draw_picture_fill(context, *fill->picture.picture, fill->picture.alpha, fill->picture.crop, fill->picture,
                          box->width, box->height, path.d, body);
      } else {
        fill_attribute = write_svg_paint(context, *fill, box->width, box->height, "fill");
      }
    }
    std::string stroke = outline && path.stroked ? write_stroke_attributes(context, *outline, box->width, box->height)
                                                 : std::string();
    if (fill_attribute == R"( fill="none")" && stroke.empty()) continue;
    write_shape_path(body, path.d, fill_attribute, stroke, context.next_id);
  }

  // A blended overlay from the shape's own effect list.
  if (auto overlay = find_child_element(find_child_element(find_child_element(shape, "spPr"), "effectLst"), "fillOverlay")) {
    auto blend = find_attribute(overlay, "blend").value_or("");
    // Only "mult" needs translating; the three others have the same name in CSS. Any other value,
    // or none, blends normally.
    std::string mode = blend == "mult" ? "multiply"
                       : (blend == "screen" || blend == "darken" || blend == "lighten") ? std::string(blend)
                                                                                        : "normal";
    auto overlay_fill = find_shape_fill(context, overlay, std::nullopt, args.part_path, std::nullopt);
    if (overlay_fill &&
        (overlay_fill->kind == SlideFill::Kind::solid || overlay_fill->kind == SlideFill::Kind::gradient)) {
      // The filled paths are joined into one, so the overlay blends once with everything drawn so
      // far instead of once for each path.
      std::string d;
      for (const auto& path : geometry.paths) {
        if (path.filled) d += path.d;
      }
      body += fmt::format(R"(<path d="{}"{} style="mix-blend-mode:{}"/>)", d,
                          write_svg_paint(context, *overlay_fill, box->width, box->height, "fill"), mode);
    }
  }

  // Markers at the ends of open lines.
  if (outline && geometry.line_ends) {
    if (auto colour = marker_colour(outline->fill)) {
      const std::string colour_text = format_svg_colour(*colour);
      // Markers grow with the line but never shrink below those of a 1 point line: a medium marker
      // on a 0.5 point outline is 3 points wide, not 1.5.
      const float u = std::max(outline->width, 1.0f);
      const auto& ends = *geometry.line_ends;
      if (outline->head_end) write_marker(*outline->head_end, ends.head, ends.head_from, u, outline->width, colour_text, body);
      if (outline->tail_end) write_marker(*outline->tail_end, ends.tail, ends.tail_from, u, outline->width, colour_text, body);
    }
  }

  // Effects depend on something having been drawn, so a shape with neither fill nor outline casts
  // no shadow.
  if (!body.empty()) {
    render_shape_effects(context, elements, style, *box, geometry.paths, has_fill, outline.has_value(),
                         outline ? outline->width : 0, args.out);
    args.out += fmt::format(R"(<g transform="{}">{}</g>)", write_svg_transform(*box), body);
  }
  // Comes last so that the text lies on top, and outside the test above because a text box often
  // has no visible body at all.
  render_shape_text_body(args, shape, chain, *box, geometry, style);
}

}  // namespace quorla

// Drawing pic elements.
#include "slides/picture_shape.h"

#include <fmt/format.h>

#include "slides/complexity.h"
#include "slides/presentation.h"
#include "slides/shapes.h"

namespace quorla {

// Builds the picture in a local string, in painting order: background fill, picture, then outline.
// Nothing reaches `out` until the picture has been drawn, so each early return leaves it as it
// was.
void render_picture(SlideContext& context, XmlElement pic, std::string_view part_path, bool is_slide,
                    const GroupTransform& transform, const std::optional<ShapeBox>& given_box, std::string& out) {
  // A part without relationships resolves nothing: it is treated as the empty path.
  std::string_view path = part_path;
  if (!context.presentation || !context.presentation->relationships.contains(std::string(part_path))) path = "";
  auto chain = find_placeholder(context, pic, path, is_slide);
  // A given box wins over the placement found through the placeholder chain; with neither, nothing
  // is drawn.
  auto box = given_box ? given_box : resolve_shape_box(chain.entries, transform);
  if (!box) return;
  auto blip_fill = find_child_element(pic, "blipFill");
  auto fill = blip_fill ? read_fill(context, blip_fill, std::nullopt, path) : std::nullopt;
  if (!fill || fill->kind != SlideFill::Kind::picture) return;

  const auto elements = chain.elements();
  ShapeGeometry geometry = build_shape_geometry(elements, box->width, box->height);
  charge_path_points(context, geometry.commands);
  std::string joined;
  for (const auto& p : geometry.paths) joined += p.d;

  // The clip: the first chain entry with a prst decides; "rect" (or none) clips only for a custGeom.
  bool clip = false;
  bool decided = false;
  for (auto element : elements) {
    auto prst = find_attribute(find_child_element(find_child_element(element, "spPr"), "prstGeom"), "prst");
    if (!prst) continue;
    clip = *prst != "rect";
    decided = true;
    break;
  }
  // Reached for "rect" as well as for no prst, and looks at the whole chain: a "rect" on the
  // picture with a custGeom further along still clips, while an "ellipse" has already decided and
  // skips this.
  if (!decided || !clip) {
    clip = false;
    for (auto element : elements) {
      if (find_child_element(find_child_element(element, "spPr"), "custGeom")) clip = true;
    }
  }

  std::string body;
  // Painted first so that it shows through the picture's transparent parts; other kinds of fill
  // are ignored.
  if (auto background = find_shape_fill(context, find_child_element(pic, "spPr"), std::nullopt, path, std::nullopt);
      background && (background->kind == SlideFill::Kind::solid || background->kind == SlideFill::Kind::gradient)) {
    body += fmt::format(R"(<path d="{}"{}/>)", joined, write_svg_paint(context, *background, box->width, box->height, "fill"));
  }
  std::string picture;
  PictureFill p = fill->picture;
  p.grey = static_cast<bool>(find_child_element(find_child_element(blip_fill, "blip"), "grayscl"));
  // A picture that cannot be shown at this size draws nothing at all, as one that cannot be decoded.
  if (!draw_picture_fill(context, *p.picture, p.alpha, p.crop, p, box->width, box->height,
                         clip ? std::optional<std::string>(joined) : std::nullopt, picture)) {
    // The background already in `body` is dropped with it, and neither outline nor effects are
    // written.
    return;
  }
  body += picture;
  auto style = find_child_element(pic, "style");
  auto outline = read_outline(context, elements, style);
  if (outline) {
    // Each path is stroked on its own, with no fill, which would cover the picture.
    for (const auto& g : geometry.paths) {
      body += fmt::format(R"(<path d="{}" fill="none"{}/>)", g.d, write_stroke_attributes(context, *outline, box->width, box->height));
    }
  }
  // Written to `out` ahead of the group, since SVG paints later elements on top: the effects lie
  // beneath the picture.
  render_shape_effects(context, elements, style, *box, geometry.paths, true, outline.has_value(),
                       outline ? outline->width : 0, out);
  // The geometry was built from the box's width and height alone, so this transform is what places
  // it on the slide.
  out += fmt::format(R"(<g transform="{}">{}</g>)", write_svg_transform(*box), body);
}

}  // namespace quorla

// Reading, finding and writing DrawingML fills, and drawing picture fills.
#include "slides/fills.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/path.h"

namespace quorla {

namespace {

// A whole is 100000, so 25000 reads as 0.25. The fallback covers an attribute that gives no
// number; values are not clamped, so negative ones and ones above 1 pass through.
float fraction_attribute(XmlElement element, std::string_view name, float fallback) {
  auto value = read_trimmed_number_attribute(element, name);
  return value ? static_cast<float>(*value / 100000) : fallback;
}

std::string next_id(SlideContext& context, char prefix) { return fmt::format("{}{}", prefix, ++context.next_id); }

std::string svg_number(float v) { return format_svg_number(v); }

// The ink share of a pattern preset: "pctN" gives N / 100, light patterns 0.2, dark ones 0.5, others 0.3.
float pattern_share(std::string_view preset) {
  if (preset.starts_with("pct")) {
    if (auto n = parse_trimmed_decimal(preset.substr(3))) return static_cast<float>(*n / 100);
    return 0.3f;
  }
  if (preset.starts_with("lt")) return 0.2f;
  if (preset.starts_with("dk")) return 0.5f;
  return 0.3f;
}

std::optional<SlideFill> read_gradient_fill(const ThemeColours& theme, XmlElement element,
                                            const std::optional<SlideColour>& placeholder_colour) {
  auto list = find_child_element(element, "gsLst");
  if (!list) return std::nullopt;
  SlideFill fill{SlideFill::Kind::gradient, {}, {}, {}};
  auto& g = fill.gradient;
  g.stops = collect_gradient_stops(list, theme, placeholder_colour);
  if (g.stops.empty()) return std::nullopt;
  order_gradient_stops(g.stops);
  // Angles come in 60000ths of a degree; the default of 5400000 is 90 degrees, which
  // write_svg_paint draws from top to bottom.
  double angle = 5'400'000;
  if (auto ang = read_trimmed_number_attribute(find_child_element(element, "lin"), "ang")) angle = *ang;
  g.angle = static_cast<float>(angle / 60000);
  if (auto path = find_child_element(element, "path")) {
    g.is_path = true;
    if (auto rect = find_child_element(path, "fillToRect")) {
      float l = fraction_attribute(rect, "l", 0), t = fraction_attribute(rect, "t", 0);
      float r = fraction_attribute(rect, "r", 0), b = fraction_attribute(rect, "b", 0);
      // The insets leave a rectangle from l to 1 - r, and its middle is the centre: l and r of 0.5
      // give (0.5 + 1 - 0.5) / 2 = 0.5, while l = 0 with r = 1 gives 0, the left edge.
      g.centre_x = (l + 1 - r) / 2;
      g.centre_y = (t + 1 - b) / 2;
    }
  }
  return fill;
}

// A pattern is flattened to one solid colour, the foreground weighted by its ink share: pct25 in
// black on white gives 0 * 0.25 + 1 * 0.75 = 0.75 per component, written as #bfbfbf. Opacity is
// mixed the same way.
SlideFill read_pattern_fill(const ThemeColours& theme, XmlElement element,
                            const std::optional<SlideColour>& placeholder_colour) {
  auto fg = read_child_colour(find_child_element(element, "fgClr"), theme, placeholder_colour).value_or(kOpaqueBlack);
  auto bg = read_child_colour(find_child_element(element, "bgClr"), theme, placeholder_colour).value_or(kOpaqueWhite);
  float f = pattern_share(find_attribute(element, "prst").value_or("pct50"));
  auto mix = [f](float a, float b) { return a * f + b * (1 - f); };
  return SlideFill::solid({mix(fg.red, bg.red), mix(fg.green, bg.green), mix(fg.blue, bg.blue), mix(fg.alpha, bg.alpha)});
}

std::optional<SlideFill> read_picture_fill(SlideContext& context, XmlElement element,
                                           const std::optional<SlideColour>& placeholder_colour,
                                           std::string_view part_path) {
  auto blip = find_child_element(element, "blip");
  auto embed = find_namespaced_attribute(blip, "embed");
  if (!blip || !context.presentation) return std::nullopt;
  if (!embed) {
    // A picture linked to a file outside the deck, with no copy inside it: linked pictures are never
    // fetched.
    if (auto link = find_namespaced_attribute(blip, "link")) {
      const PackageRelationship* rel = find_relationship_by_id(context.presentation->relationships, part_path, *link);
      note_picture_not_shown(*context.presentation, rel ? rel->target : std::string(*link),
                             "a linked picture is not fetched");
    }
    return std::nullopt;
  }
  auto picture = decode_slide_picture(*context.presentation, part_path, *embed);
  if (!picture) return std::nullopt;
  SlideFill fill{SlideFill::Kind::picture, {}, {}, {}};
  auto& p = fill.picture;
  p.picture = std::move(picture);
  p.alpha = fraction_attribute(find_child_element(blip, "alphaModFix"), "amt", 1);
  if (auto rect = find_child_element(element, "srcRect")) {
    p.crop = PictureCrop{fraction_attribute(rect, "l", 0), fraction_attribute(rect, "t", 0),
                         fraction_attribute(rect, "r", 0), fraction_attribute(rect, "b", 0)};
  }
  if (auto tile = find_child_element(element, "tile")) {
    p.tile = true;
    // A scale that is missing, negative or at most 0.01 becomes 1, so a tile never shrinks to
    // nothing; 50000 gives 0.5.
    float sx = fraction_attribute(tile, "sx", 0), sy = fraction_attribute(tile, "sy", 0);
    p.tile_scale_x = sx > 0.01f ? sx : 1;
    p.tile_scale_y = sy > 0.01f ? sy : 1;
  }
  if (auto duotone = find_child_element(blip, "duotone")) {
    auto colours = collect_colours(duotone, context.theme_colours, placeholder_colour);
    // Only an exact pair can be mapped; with any other number of readable colours the picture
    // keeps its own.
    if (colours.size() == 2) p.duotone = std::make_pair(colours[0], colours[1]);
  }
  return fill;
}

}  // namespace

std::optional<SlideFill> read_fill(SlideContext& context, XmlElement element,
                                   const std::optional<SlideColour>& placeholder_colour, std::string_view part_path) {
  if (element.type() != pugi::node_element) return std::nullopt;
  auto name = xml_local_name(element);
  const auto& theme = context.theme_colours;
  if (name == "noFill") return SlideFill::none();
  // A solid fill whose colour cannot be read is still a fill and turns black, instead of letting
  // the search go on.
  if (name == "solidFill") return SlideFill::solid(read_child_colour(element, theme, placeholder_colour).value_or(kOpaqueBlack));
  if (name == "gradFill") return read_gradient_fill(theme, element, placeholder_colour);
  if (name == "pattFill") return read_pattern_fill(theme, element, placeholder_colour);
  if (name == "blipFill") return read_picture_fill(context, element, placeholder_colour, part_path);
  return std::nullopt;
}

std::optional<SlideFill> find_shape_fill(SlideContext& context, XmlElement properties,
                                         const std::optional<SlideColour>& placeholder_colour,
                                         std::string_view part_path, const std::optional<SlideFill>& group_fill) {
  // The first child that reads as a fill wins. Others, such as geometry or a line, are passed
  // over, and a line's own fill is not looked into because only direct children are tried.
  for (auto child = properties.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (xml_local_name(child) == "grpFill") {
      // grpFill ends the search either way: the group's fill is taken if it has one other than
      // none, otherwise the shape is unfilled rather than left undecided.
      if (group_fill && group_fill->kind != SlideFill::Kind::none) return group_fill;
      return SlideFill::none();
    }
    if (auto fill = read_fill(context, child, placeholder_colour, part_path)) return fill;
  }
  return std::nullopt;
}

// Returns the attribute text with its leading space, ready to put inside a tag. A gradient also
// adds its definition to context.defs under a fresh id, sized to this width and height, so each
// call makes its own. Pictures give "none" here because draw_picture_fill draws them.
std::string write_svg_paint(SlideContext& context, const SlideFill& fill, float width, float height,
                            std::string_view attribute) {
  switch (fill.kind) {
    case SlideFill::Kind::solid: {
      const auto& c = fill.colour;
      if (c.alpha < 0.999f) {
        return fmt::format(R"( {0}="{1}" {0}-opacity="{2}")", attribute, format_svg_colour(c), svg_number(c.alpha));
      }
      return fmt::format(R"( {}="{}")", attribute, format_svg_colour(c));
    }
    case SlideFill::Kind::gradient: {
      const auto& g = fill.gradient;
      std::string id = next_id(context, 'g');
      std::string stops;
      append_gradient_stops(stops, g.stops);
      if (g.is_path) {
        float cx = g.centre_x * width, cy = g.centre_y * height;
        float r = 0;
        for (auto [x, y] : {std::pair{0.0f, 0.0f}, {width, 0.0f}, {0.0f, height}, {width, height}}) {
          // The radius reaches the farthest corner, so the gradient spans the whole box: centred
          // in 200 by 100 it is hypot(100, 50), about 111.8.
          r = std::max(r, std::hypot(x - cx, y - cy));
        }
        r = std::max(r, 0.1f);
        context.defs += fmt::format(
            R"(<radialGradient id="{}" gradientUnits="userSpaceOnUse" cx="{}" cy="{}" r="{}">{}</radialGradient>)", id,
            svg_number(cx), svg_number(cy), svg_number(r), stops);
      } else {
        float theta = g.angle * 0.017453292f;
        float c = std::cos(theta), s = std::sin(theta);
        float hw = width / 2, hh = height / 2;
        float tmin = 0, tmax = 0;
        bool first = true;
        for (auto [x, y] : {std::pair{0.0f, 0.0f}, {width, 0.0f}, {0.0f, height}, {width, height}}) {
          // Each corner is projected on the gradient's direction through the box's centre, and the
          // lowest and highest values mark the line's ends. At 90 degrees in 200 by 100 they are
          // -50 and 50, so the line runs from (100, 0) to (100, 100).
          float t = (x - hw) * c + (y - hh) * s;
          tmin = first ? t : std::min(tmin, t);
          tmax = first ? t : std::max(tmax, t);
          first = false;
        }
        context.defs += fmt::format(
            R"(<linearGradient id="{}" gradientUnits="userSpaceOnUse" x1="{}" y1="{}" x2="{}" y2="{}">{}</linearGradient>)",
            id, svg_number(hw + c * tmin), svg_number(hh + s * tmin), svg_number(hw + c * tmax),
            svg_number(hh + s * tmax), stops);
      }
      return fmt::format(R"~( {}="url(#{})")~", attribute, id);
    }
    case SlideFill::Kind::none:
    case SlideFill::Kind::picture:
      break;
  }
  return fmt::format(R"( {}="none")", attribute);
}

namespace {

// The picture fill with the href already chosen (none for a metafile).
void write_picture_fill(SlideContext& context, const SlidePicture& picture, const std::string* href, float opacity,
                        const std::optional<PictureCrop>& crop, const PictureFill& fill, float width, float height,
                        const std::optional<std::string>& clip_path, std::string& out) {
  // The copy with grey off makes the recursion end. Grey wraps whatever the inner call writes, so
  // a duotone is applied first and then drained of colour.
  if (fill.grey) {
    PictureFill plain = fill;
    plain.grey = false;
    std::string inner;
    write_picture_fill(context, picture, href, opacity, crop, plain, width, height, clip_path, inner);
    std::string id = fmt::format("f{}", ++context.next_id);
    context.defs += fmt::format(R"(<filter id="{}"><feColorMatrix type="saturate" values="0"/></filter>)", id);
    out += fmt::format(R"~(<g filter="url(#{})">{}</g>)~", id, inner);
    return;
  }
  if (fill.duotone) {
    const auto& [c1, c2] = *fill.duotone;
    std::string id = next_id(context, 'd');
    auto table = [](float a, float b) { return fmt::format("{} {}", svg_number(a), svg_number(b)); };
    // The matrix puts the same weighted brightness into red, green and blue; the tables then map 0
    // to the first colour and 1 to the second, so with reds of 0.2 and 0.8 a brightness of 0.5
    // gives 0.5. Without the sRGB setting, filters work in linear light and the colours would
    // shift.
    context.defs += fmt::format(
        R"(<filter id="{}" color-interpolation-filters="sRGB"><feColorMatrix type="matrix" values="0.2126 0.7152 )"
        R"(0.0722 0 0 0.2126 0.7152 0.0722 0 0 0.2126 0.7152 0.0722 0 0 0 0 0 1 0"/><feComponentTransfer>)"
        R"(<feFuncR type="table" tableValues="{}"/><feFuncG type="table" tableValues="{}"/>)"
        R"(<feFuncB type="table" tableValues="{}"/></feComponentTransfer></filter>)",
        id, table(c1.red, c2.red), table(c1.green, c2.green), table(c1.blue, c2.blue));
    PictureFill plain = fill;
    plain.duotone.reset();
    std::string inner;
    write_picture_fill(context, picture, href, opacity, crop, plain, width, height, clip_path, inner);
    out += fmt::format(R"~(<g filter="url(#{})">{}</g>)~", id, inner);
    return;
  }
  std::string clip;
  if (clip_path) {
    std::string id = next_id(context, 'c');
    context.defs += fmt::format(R"(<clipPath id="{}"><path d="{}"/></clipPath>)", id, *clip_path);
    clip = fmt::format(R"~( clip-path="url(#{})")~", id);
  }
  std::string opacity_attr = opacity < 0.999f ? fmt::format(R"( opacity="{}")", svg_number(opacity)) : std::string();

  // Tiling needs pixel sizes, so a metafile or a picture without them is stretched below instead.
  // A picture 200 pixels wide at scale 0.5 gets tiles 200 * 0.75 * 0.5 = 75 wide. The crop plays
  // no part in this branch.
  if (fill.tile && !picture.metafile_svg && picture.pixel_width != 0 && picture.pixel_height != 0) {
    std::string id = next_id(context, 'p');
    std::string tw = svg_number(static_cast<float>(picture.pixel_width) * 0.75f * fill.tile_scale_x);
    std::string th = svg_number(static_cast<float>(picture.pixel_height) * 0.75f * fill.tile_scale_y);
    context.defs += fmt::format(
        R"(<pattern id="{}" patternUnits="userSpaceOnUse" width="{}" height="{}"><image width="{}" height="{}" )"
        R"(preserveAspectRatio="none" xlink:href="{}"/></pattern>)",
        id, tw, th, tw, th, *href);
    out += fmt::format(R"~(<rect width="{}" height="{}" fill="url(#{})"{}{}/>)~", svg_number(width), svg_number(height), id,
                       clip, opacity_attr);
    return;
  }

  PictureCrop c = crop.value_or(PictureCrop{});
  // A cropped picture is drawn larger than the box, and this clip hides what spills over. A given
  // clip path is kept instead, as the element takes a single clip. Negative insets alone shrink
  // the picture, so they need no clip.
  if ((c.left > 0 || c.top > 0 || c.right > 0 || c.bottom > 0) && !clip_path) {
    std::string id = next_id(context, 'c');
    context.defs += fmt::format(R"(<clipPath id="{}"><rect width="{}" height="{}"/></clipPath>)", id, svg_number(width),
                                svg_number(height));
    clip = fmt::format(R"~( clip-path="url(#{})")~", id);
  }
  // The whole picture is scaled so that its uncropped part fills the box: with left and right of
  // 0.25 in a width of 100, the full width is 200 and x is -50. The 0.001 floor avoids division by
  // zero or a negative size when the insets add up to 1 or more.
  float full_w = width / std::max(1 - c.left - c.right, 0.001f);
  float full_h = height / std::max(1 - c.top - c.bottom, 0.001f);
  float x = -c.left * full_w, y = -c.top * full_h;
  // A metafile's drawing is placed inline in a nested svg, whose viewBox stretches its own
  // coordinates over the same rectangle an image would take; href is null here and is not touched.
  if (picture.metafile_svg) {
    const auto& m = *picture.metafile_svg;
    out += fmt::format(
        R"(<g{}{}><svg x="{}" y="{}" width="{}" height="{}" viewBox="{} {} {} {}" preserveAspectRatio="none" )"
        R"(overflow="hidden">{}</svg></g>)",
        clip, opacity_attr, svg_number(x), svg_number(y), svg_number(full_w), svg_number(full_h),
        format_shortest_float(m.x), format_shortest_float(m.y), format_shortest_float(m.width),
        format_shortest_float(m.height), m.body);
  } else {
    out += fmt::format(
        R"(<g{}{}><image x="{}" y="{}" width="{}" height="{}" preserveAspectRatio="none" xlink:href="{}"/></g>)", clip,
        opacity_attr, svg_number(x), svg_number(y), svg_number(full_w), svg_number(full_h), *href);
  }
}

}  // namespace

// Charges for a metafile or settles which href to use, then lets write_picture_fill append the
// markup. Returns false, with out untouched, when no href can be had. A charge past its budget
// leaves by SlideTooComplex instead of a return value.
bool draw_picture_fill(SlideContext& context, const SlidePicture& picture, float opacity,
                       const std::optional<PictureCrop>& crop, const PictureFill& fill, float width, float height,
                       const std::optional<std::string>& clip_path, std::string& out) {
  const std::string* href = nullptr;
  if (picture.metafile_svg) {
    charge_metafile_picture(context, picture);
    // The body is copied into the slide at each showing, so its bytes are charged each time,
    // before anything is written.
    charge_svg_bytes(context, picture.metafile_svg->body.size());
  } else {
    // The size the picture is shown at: one tile, or the whole picture before its crop.
    float shown_w, shown_h;
    // Must match the tile test and sizes in write_picture_fill, or the href would be chosen for a
    // size other than the one drawn.
    if (fill.tile && picture.pixel_width != 0 && picture.pixel_height != 0) {
      shown_w = static_cast<float>(picture.pixel_width) * 0.75f * fill.tile_scale_x;
      shown_h = static_cast<float>(picture.pixel_height) * 0.75f * fill.tile_scale_y;
    } else {
      const PictureCrop c = crop.value_or(PictureCrop{});
      shown_w = width / std::max(1 - c.left - c.right, 0.001f);
      shown_h = height / std::max(1 - c.top - c.bottom, 0.001f);
    }
    // A grey or duotone picture the outputs store once is made in its colours once, then drawn plainly.
    if (!fill.tile && (fill.grey || fill.duotone)) {
      PixelTone tone;
      if (fill.duotone) {
        const auto& [dark, light] = *fill.duotone;
        tone = PixelTone{false, {dark.red, dark.green, dark.blue}, {light.red, light.green, light.blue}};
      }
      // A null answer is no failure: the code goes on with the picture's own href and the effect
      // is made by an SVG filter.
      if (const std::string* toned = toned_picture_href(context, picture, shown_w, shown_h, tone)) {
        // The colours are already in the toned picture, so both effects are cleared to keep the
        // filters from being applied on top.
        PictureFill plain = fill;
        plain.grey = false;
        plain.duotone.reset();
        write_picture_fill(context, picture, toned, opacity, crop, plain, width, height, clip_path, out);
        return true;
      }
    }
    // A filter or a tile is drawn by the renderer from the picture's pixels: those keep the picture.
    const bool plain = !fill.tile && !fill.duotone && !fill.grey;
    if (!(href = shown_picture_href(context, picture, shown_w, shown_h, plain))) return false;
  }
  write_picture_fill(context, picture, href, opacity, crop, fill, width, height, clip_path, out);
  return true;
}

}  // namespace quorla

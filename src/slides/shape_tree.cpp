// Shape trees, groups, graphic frames, placeholder chains and placement boxes.
#include "slides/shape_tree.h"

#include <cmath>

#include <fmt/format.h>

#include "slides/chart.h"
#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/picture_shape.h"
#include "slides/pictures.h"
#include "slides/presentation.h"
#include "slides/shapes.h"
#include "slides/slide.h"
#include "slides/tables.h"

namespace quorla {

namespace {

// Gives 0 where the attribute yields no number, so a placement that has only one of `off` and
// `ext` still produces a complete box.
double number_or_zero(XmlElement element, std::string_view name) {
  return read_trimmed_number_attribute(element, name).value_or(0);
}

// The first element of that local name: the element itself or a descendant, in document order.
XmlElement find_first_named(XmlElement element, std::string_view name) {
  if (is_element_named(element, name)) return element;
  XmlElement found;
  // The callback's result says whether to go on. Returning false at the first match ends the walk,
  // so a later element of the same name can't replace it.
  for_each_descendant(element, [&](XmlElement node) {
    if (is_element_named(node, name)) found = node;
    return !found;
  });
  return found;
}

// The first container that holds a `cNvPr` decides, whatever its flag says. An element without
// one, such as an `AlternateContent`, counts as shown, and its children are tested when their turn
// comes.
bool is_hidden(XmlElement element) {
  static constexpr std::string_view kContainers[] = {"nvSpPr", "nvPicPr", "nvGrpSpPr", "nvGraphicFramePr", "nvCxnSpPr"};
  for (auto name : kContainers) {
    auto properties = find_child_element(find_child_element(element, name), "cNvPr");
    if (properties) return read_flag_attribute(properties, "hidden");
  }
  return false;
}

// The place of the transform depends on the kind of element: shapes, connectors and pictures have
// it in `spPr`, graphic frames directly, groups in `grpSpPr`. The result is null when none of them
// has it, which `resolve_shape_box` takes as "ask the next entry of the chain".
XmlElement placement_xfrm(XmlElement element) {
  if (auto xfrm = find_child_element(find_child_element(element, "spPr"), "xfrm")) return xfrm;
  if (auto xfrm = find_child_element(element, "xfrm")) return xfrm;
  return find_child_element(find_child_element(element, "grpSpPr"), "xfrm");
}

// The SmartArt drawing part of a diagram frame, through the data part or the one drawing relationship.
std::optional<std::string> find_diagram_drawing(const PresentationInfo& info, XmlElement graphic_data,
                                                std::string_view part_path) {
  // Two hops: the `dm` id leads to the data part, whose `dataModelExt` names the drawing by
  // `relId`. That second id is looked up among the relationships of the part holding the frame,
  // not those of the data part.
  auto data_route = [&]() -> std::optional<std::string> {
    auto ids = find_child_element(graphic_data, "relIds");
    auto dm = find_namespaced_attribute(ids, "dm");
    if (!dm) return std::nullopt;
    auto* data_rel = find_relationship_by_id(info.relationships, part_path, *dm);
    if (!data_rel) return std::nullopt;
    auto ext = find_first_named(part_root_element(info, data_rel->target), "dataModelExt");
    auto rel_id = find_attribute(ext, "relId");
    if (!ext || !rel_id) return std::nullopt;
    auto* drawing_rel = find_relationship_by_id(info.relationships, part_path, *rel_id);
    // A target that is not among the parsed parts is refused here, which lets the search by
    // relationship type below have its try.
    if (!drawing_rel || !info.parts.contains(drawing_rel->target)) return std::nullopt;
    return drawing_rel->target;
  };
  if (!find_child_element(graphic_data, "relIds")) return std::nullopt;
  if (auto drawing = data_route()) return drawing;
  auto rels = info.relationships.find(std::string(part_path));
  if (rels == info.relationships.end()) return std::nullopt;
  // Without a usable data part, the drawing is taken by type, but only if the part has exactly one
  // such relationship. With two or more nothing ties either to this frame, so the frame gets none
  // rather than another diagram's drawing.
  const PackageRelationship* only = nullptr;
  for (const auto& [id, rel] : rels->second) {
    if (rel.rel_type != "diagramDrawing") continue;
    if (only) return std::nullopt;
    only = &rel;
  }
  if (!only || !info.parts.contains(only->target)) return std::nullopt;
  return only->target;
}

}  // namespace

// Keeps the order of the entries, nearest first. Callers depend on it: `render_shape_effects`, for
// one, stops at the first element that has an effect list.
std::vector<XmlElement> PlaceholderChain::elements() const {
  std::vector<XmlElement> out;
  for (const auto& e : entries) out.push_back(e.element);
  return out;
}

// Offers every element child to `render_slide_shape_tree`, including property elements such as
// `grpSpPr`, which match no drawable name there and so draw nothing. Document order is painting
// order: later children land on top.
void render_shape_tree_children(SlideContext& context, XmlElement parent, std::string_view part_path, bool is_slide,
                                const GroupTransform& transform, const std::optional<SlideFill>& group_fill,
                                std::string& out) {
  DrawArgs args{context, part_path, is_slide, transform, group_fill, out};
  for (auto child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) render_slide_shape_tree(args, child);
  }
}

void render_slide_shape_tree(const DrawArgs& args, XmlElement element) {
  // Tested before anything is charged or drawn, so a hidden group takes all its children with it
  // at no cost to the shape budget.
  if (is_hidden(element)) return;
  // Outside a slide, placeholders are only patterns that slides inherit from through
  // `find_placeholder`. Drawing them would put their prompt text under the slide's own content.
  if (!args.is_slide && find_placeholder_element(element)) return;
  auto name = xml_local_name(element);
  // Groups, alternate content and SmartArt drawings draw within each other: their depth and the
  // shapes they show in all are bounded (a drawing may show itself, or another many times).
  NestingGuard nesting(args.context);
  // A group is charged as one shape and its children are charged again as they are reached.
  // `AlternateContent` is only a wrapper, so it is not charged itself, but it still counts towards
  // the nesting depth.
  if (name == "sp" || name == "cxnSp" || name == "pic" || name == "grpSp" || name == "graphicFrame") {
    charge_drawn_shape(args.context);
  }
  if (name == "sp" || name == "cxnSp") {
    render_shape(args, element);
  } else if (name == "pic") {
    render_picture(args.context, element, args.part_path, args.is_slide, args.transform, std::nullopt, args.out);
  } else if (name == "grpSp") {
    render_group_shape(args, element);
  } else if (name == "graphicFrame") {
    render_graphic_frame(args, element);
  } else if (name == "AlternateContent") {
    // The fallback is preferred because it holds the plainer form of the content. An empty one
    // would lose the object, so then the `Choice` is drawn instead. With neither, the branch is
    // null and the loop does nothing.
    auto fallback = find_child_element(element, "Fallback");
    auto branch = fallback && !collect_element_children(fallback).empty() ? fallback : find_child_element(element, "Choice");
    for (auto child = branch.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) render_slide_shape_tree(args, child);
    }
  }
}

PlaceholderChain find_placeholder(const SlideContext& context, XmlElement shape, std::string_view part_path,
                                  bool is_slide) {
  PlaceholderChain chain;
  // The shape itself is entry 0 even when it is no placeholder, so callers may read `entries[0]`
  // without a test.
  chain.entries.push_back({shape, std::string(part_path)});
  auto ph = find_placeholder_element(shape);
  if (!ph) return chain;
  // A placeholder without a type counts as "obj". The layout's match may replace this below, and
  // the master is then searched with the replaced type. For example, a slide placeholder with only
  // idx="1" starts as "obj"; if its layout match says type="body", the master is searched for
  // "body".
  std::string type(find_attribute(ph, "type").value_or("obj"));
  if (is_slide && context.presentation) {
    const PresentationInfo& info = *context.presentation;
    auto idx = find_attribute(ph, "idx");
    const PackageRelationship* layout_rel = find_part_relationship(info, part_path, "slideLayout");
    if (auto match = find_placeholder_shape(context.layout_root, idx, type, false); match && layout_rel) {
      chain.entries.push_back({match, layout_rel->target});
      if (auto layout_type = find_attribute(find_placeholder_element(match), "type")) type = *layout_type;
    }
    if (layout_rel) {
      const PackageRelationship* master_rel = find_part_relationship(info, layout_rel->target, "slideMaster");
      // The master is searched by type alone, as no index is passed. This step needs the layout's
      // relationships but not a layout match: a placeholder missing from the layout can still
      // inherit from the master.
      auto match = find_placeholder_shape(context.master_root, std::nullopt, type, true);
      if (match && master_rel) chain.entries.push_back({match, master_rel->target});
    }
  }
  // Set only for placeholders. Text of plain shapes has no type here and so gets the "other" text
  // style in `text_style_kind`.
  chain.placeholder_type = type;
  return chain;
}

// The first entry with an `off` or `ext` supplies the whole box, rotation and flips included;
// values are never mixed between shape, layout and master. Without such an entry there is no box,
// and the callers then draw nothing for the object.
std::optional<ShapeBox> resolve_shape_box(const std::vector<ChainEntry>& entries, const GroupTransform& t) {
  for (const auto& entry : entries) {
    auto xfrm = placement_xfrm(entry.element);
    auto off = find_child_element(xfrm, "off"), ext = find_child_element(xfrm, "ext");
    if (!xfrm || (!off && !ext)) continue;
    const double x = number_or_zero(off, "x"), y = number_or_zero(off, "y");
    const double cx = number_or_zero(ext, "cx"), cy = number_or_zero(ext, "cy");
    ShapeBox box;
    // There are 12700 EMU to a point. An x of 914400 gives 72 points on the slide itself, and 36
    // inside a group with scale 0.5 and offset 0. Sizes below take the scale but not the offset.
    box.x = static_cast<float>((x * t.scale_x + t.offset_x) / 12700);
    box.y = static_cast<float>((y * t.scale_y + t.offset_y) / 12700);
    box.width = static_cast<float>(cx * t.scale_x / 12700);
    box.height = static_cast<float>(cy * t.scale_y / 12700);
    // Angles are stored in 60000ths of a degree, so 5400000 is 90 degrees clockwise.
    box.rotation = static_cast<float>(number_or_zero(xfrm, "rot")) / 60000.0f;
    box.flip_h = read_flag_attribute(xfrm, "flipH");
    box.flip_v = read_flag_attribute(xfrm, "flipV");
    return box;
  }
  return std::nullopt;
}

// For content drawn in the box's own coordinates, from 0 0 to width height. SVG applies the
// rightmost step first, so the content is flipped, then turned, then moved to its place; another
// order would turn a flipped shape the wrong way. A box at 10 20 of size 100 by 50 turned by 90
// gives translate(10 20) rotate(90 50 25).
std::string write_svg_transform(const ShapeBox& box) {
  std::string out = fmt::format("translate({} {})", n(box.x), n(box.y));
  const float hw = box.width * 0.5f, hh = box.height * 0.5f;
  if (std::fabs(box.rotation) > 0.001f) out += fmt::format(" rotate({} {} {})", n(box.rotation), n(hw), n(hh));
  if (box.flip_h || box.flip_v) {
    // Mirrors about the centre of the box, so it keeps its place: in a width of 100, a point at x
    // 10 goes to 90.
    out += fmt::format(" translate({} {}) scale({} {}) translate({} {})", n(hw), n(hh), box.flip_h ? -1 : 1,
                       box.flip_v ? -1 : 1, n(box.width * -0.5f), n(box.height * -0.5f));
  }
  return out;
}

void render_group_shape(const DrawArgs& args, XmlElement group) {
  auto properties = find_child_element(group, "grpSpPr");
  if (!properties) return;
  const GroupTransform& p = args.transform;
  auto xfrm = find_child_element(properties, "xfrm");
  auto off = find_child_element(xfrm, "off"), ext = find_child_element(xfrm, "ext");
  auto ch_off = find_child_element(xfrm, "chOff"), ch_ext = find_child_element(xfrm, "chExt");
  const double x = number_or_zero(off, "x"), y = number_or_zero(off, "y");
  const double cx = number_or_zero(ext, "cx"), cy = number_or_zero(ext, "cy");
  // A missing child origin or extent falls back to the group's own, which makes the ratio 1 and
  // leaves the parent's mapping unchanged for the children.
  const double ch_x = read_trimmed_number_attribute(ch_off, "x").value_or(x);
  const double ch_y = read_trimmed_number_attribute(ch_off, "y").value_or(y);
  const double ch_cx = read_trimmed_number_attribute(ch_ext, "cx").value_or(cx);
  const double ch_cy = read_trimmed_number_attribute(ch_ext, "cy").value_or(cy);
  // A child extent of zero can't be divided by, so that axis keeps its size.
  const double ratio_x = ch_cx > 0 ? cx / ch_cx : 1, ratio_y = ch_cy > 0 ? cy / ch_cy : 1;
  // Joins the group's mapping with its parent's, so that children map straight to the slide at any
  // depth. Example with an identity parent: off x 914400, ext cx 1828800, chOff x 0 and chExt cx
  // 3657600 give ratio 0.5 and offset 914400, and a child at x 1828800 lands at 1828800 * 0.5 +
  // 914400 = 1828800.
  GroupTransform children{ratio_x * p.scale_x, ratio_y * p.scale_y, (x - ch_x * ratio_x) * p.scale_x + p.offset_x,
                          (y - ch_y * ratio_y) * p.scale_y + p.offset_y};
  // Not painted by the group itself; it travels down as `group_fill` for the children's own fill
  // lookup.
  auto fill = find_shape_fill(args.context, properties, std::nullopt, args.part_path, std::nullopt);

  // Children are collected apart because the group's rotation and flips have to wrap all of them
  // at once.
  std::string inner;
  render_shape_tree_children(args.context, group, args.part_path, args.is_slide, children, fill, inner);

  // The children are already written in slide points, so the group turns and flips about its
  // centre on the slide, not about a local one. With off x 914400 and ext cx 1828800 at scale 1,
  // that is 72 + 72 = 144 points.
  const float centre_x = static_cast<float>((x * p.scale_x + p.offset_x) / 12700 + 0.5 * cx * p.scale_x / 12700);
  const float centre_y = static_cast<float>((y * p.scale_y + p.offset_y) / 12700 + 0.5 * cy * p.scale_y / 12700);
  const float rotation = static_cast<float>(number_or_zero(xfrm, "rot")) / 60000.0f;
  const bool flip_h = read_flag_attribute(xfrm, "flipH"), flip_v = read_flag_attribute(xfrm, "flipV");
  std::string transform;
  if (std::fabs(rotation) > 0.001f) transform = fmt::format("rotate({} {} {})", n(rotation), n(centre_x), n(centre_y));
  if (flip_h || flip_v) {
    transform += fmt::format(" translate({} {}) scale({} {}) translate({} {})", n(centre_x), n(centre_y),
                             flip_h ? -1 : 1, flip_v ? -1 : 1, n(-centre_x), n(-centre_y));
  }
  if (transform.empty()) {
    args.out += inner;
  } else {
    args.out += fmt::format(R"(<g transform="{}">{}</g>)", transform, inner);
  }
}

void render_graphic_frame(const DrawArgs& args, XmlElement frame) {
  SlideContext& context = args.context;
  // The chain serves only to find the box, so a frame without a placement of its own can take that
  // of its layout or master placeholder. The contents are then tried in a fixed order, and a
  // diagram or chart that can't be drawn falls through to a picture inside the frame, then to the
  // legacy VML picture.
  auto chain = find_placeholder(context, frame, args.part_path, args.is_slide);
  auto box = resolve_shape_box(chain.entries, args.transform);
  if (!box) return;
  auto data = find_child_element(find_child_element(frame, "graphic"), "graphicData");
  if (!data) return;
  const std::string_view uri = find_attribute(data, "uri").value_or("");

  if (auto table = find_child_element(data, "tbl")) {
    render_table(context, table, box->x, box->y, args.part_path, args.out);
    return;
  }
  if (uri.ends_with("/diagram") && context.presentation) {
    if (auto drawing = find_diagram_drawing(*context.presentation, data, args.part_path)) {
      if (auto tree = find_child_element(part_root_element(*context.presentation, *drawing), "spTree")) {
        auto off = find_child_element(find_child_element(frame, "xfrm"), "off");
        const GroupTransform& p = args.transform;
        // The drawing's coordinates start at the frame's corner, so only the offset changes and
        // the scale stays the parent's. The drawing's own path goes along below, since its
        // relationship ids belong to that part.
        GroupTransform inner{p.scale_x, p.scale_y, number_or_zero(off, "x") * p.scale_x + p.offset_x,
                             number_or_zero(off, "y") * p.scale_y + p.offset_y};
        std::string text;
        render_shape_tree_children(context, tree, *drawing, false, inner, std::nullopt, text);
        args.out += text;
        return;
      }
    }
  }
  if (uri.ends_with("/chart") && context.presentation) {
    auto id = find_namespaced_attribute(find_child_element(data, "chart"), "id");
    if (id) {
      if (auto* rel = find_relationship_by_id(context.presentation->relationships, args.part_path, *id)) {
        // Written apart so that a chart which fails halfway leaves nothing in the slide before the
        // next form is tried.
        std::string text;
        if (render_chart(context, rel->target, *box, text)) {
          args.out += text;
          return;
        }
      }
    }
  }
  // Searches at any depth, so an OLE object that carries its own `pic` is drawn here and never
  // needs the VML route. The frame's box is passed in to place the picture.
  if (auto pic = find_first_named(data, "pic")) {
    render_picture(context, pic, args.part_path, false, args.transform, *box, args.out);
    return;
  }
  auto ole = find_first_named(data, "oleObj");
  auto spid = find_attribute(ole, "spid");
  if (!ole || !spid || !context.presentation) return;
  auto vml = render_vml_fallback(*context.presentation, args.part_path, *spid);
  if (!vml) return;
  auto picture = decode_slide_picture(*context.presentation, vml->first, vml->second);
  if (!picture) return;
  std::string text;
  // The fill is drawn at the origin in the size of the box, so the group around it has to bring
  // the place, rotation and flips.
  if (!draw_picture_fill(context, *picture, 1, std::nullopt, PictureFill{}, box->width, box->height, std::nullopt, text)) {
    return;
  }
  args.out += fmt::format(R"(<g transform="{}">{}</g>)", write_svg_transform(*box), text);
}

// Works on the part's raw text, so it doesn't depend on the VML having parsed. The id it returns
// belongs to the VML part, not to the slide, which is why the VML path is returned with it.
std::optional<std::pair<std::string, std::string>> render_vml_fallback(const PresentationInfo& info,
                                                                       std::string_view part_path,
                                                                       std::string_view shape_id) {
  auto rels = info.relationships.find(std::string(part_path));
  if (rels == info.relationships.end()) return std::nullopt;
  const PackageRelationship* vml = nullptr;
  for (const auto& [id, rel] : rels->second) {
    if (rel.rel_type == "vmlDrawing") {
      vml = &rel;
      break;
    }
  }
  if (!vml) return std::nullopt;
  auto text_it = info.part_texts.find(vml->target);
  if (text_it == info.part_texts.end()) return std::nullopt;
  const std::string_view text = text_it->second;
  auto start = text.find(fmt::format(R"(o:spid="{}")", shape_id));
  if (start == std::string_view::npos) start = text.find(fmt::format(R"(id="{}")", shape_id));
  if (start == std::string_view::npos) return std::nullopt;
  // Limits the search to this shape, so that a shape without an image can't pick up the
  // relationship id of the next one. If the closing tag is missing, the rest of the text is
  // searched.
  auto end = text.find("</v:shape>", start);
  std::string_view shape = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t id_start;
  if (auto at = shape.find(R"(o:relid=")"); at != std::string_view::npos) {
    // Skips the attribute name, the equals sign and the opening quote: 9 characters here, 6 for
    // `r:id` below.
    id_start = at + 9;
  } else if (auto at2 = shape.find(R"(r:id=")"); at2 != std::string_view::npos) {
    id_start = at2 + 6;
  } else {
    return std::nullopt;
  }
  auto id_end = shape.find('"', id_start);
  return std::make_pair(vml->target, std::string(shape.substr(id_start, id_end == std::string_view::npos
                                                                                 ? std::string_view::npos
                                                                                 : id_end - id_start)));
}

}  // namespace quorla

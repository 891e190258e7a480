// Slide assembly: the part chain, the context, the background, the shape trees and the document frame.
#include "slides/slide.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "slides/fills.h"
#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/shape_tree.h"

namespace quorla {

namespace {

// bgRef's idx: a whole number, negative values 0, past the range its largest value, unreadable 0.
std::uint64_t read_style_index(XmlElement element) {
  auto value = read_trimmed_number_attribute(element, "idx");
  // NaN needs its own test because it compares false with everything and would slip past the check
  // for zero or less.
  if (!value || std::isnan(*value) || *value <= 0) return 0;
  // As a double this limit rounds up to 2 to the power 64, so whatever passes the test fits the
  // cast below, which would be undefined for a larger value.
  if (*value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*value);
}

// Nothing returned means the caller should ask the next level. A bgPr without a usable fill falls
// through to bgRef, and once a bgRef exists the answer is final: the theme's fill, else the
// reference's own colour, else white.
std::optional<SlideFill> level_background(SlideContext& context, const SlideLevel& level) {
  auto bg = find_child_element(find_child_element(level.root, "cSld"), "bg");
  if (!bg) return std::nullopt;
  if (auto properties = find_child_element(bg, "bgPr")) {
    if (auto fill = find_shape_fill(context, properties, std::nullopt, level.path, std::nullopt)) return fill;
  }
  auto reference = find_child_element(bg, "bgRef");
  if (!reference) return std::nullopt;
  const std::uint64_t idx = read_style_index(reference);
  auto colour = read_child_colour(reference, context.theme_colours, std::nullopt);
  // The index chooses between two theme lists: 1002 looks up entry 2 of bgFillStyleLst, while 2
  // looks up entry 2 of fillStyleLst.
  auto entry = idx >= 1000 ? find_theme_style_entry(context.theme_root, "bgFillStyleLst", idx - 1000)
                           : find_theme_style_entry(context.theme_root, "fillStyleLst", idx);
  if (entry) {
    const std::string theme_path = context.theme_path;
    if (auto fill = read_fill(context, entry, colour, theme_path)) return fill;
  }
  if (colour) return SlideFill::solid(*colour);
  return SlideFill::solid(kOpaqueWhite);
}

bool shows_master_shapes(XmlElement root) {
  auto value = find_attribute(root, "showMasterSp");
  // An absent attribute means shown, and only the exact texts "false" and "0" switch the shapes
  // off.
  return !value || (*value != "false" && *value != "0");
}

// Appends to body, so the order of calls is the stacking order. A level without a root, a path or
// an spTree adds nothing.
void draw_tree(SlideContext& context, const SlideLevel& level, bool is_slide, std::string& body) {
  if (!level.root || level.path.empty()) return;
  auto tree = find_child_element(find_child_element(level.root, "cSld"), "spTree");
  if (!tree) return;
  render_shape_tree_children(context, tree, level.path, is_slide, GroupTransform{}, std::nullopt, body);
}

}  // namespace

XmlElement part_root_element(const PresentationInfo& info, std::string_view part_path) {
  auto it = info.parts.find(std::string(part_path));
  return it == info.parts.end() ? XmlElement() : xml_root_element(*it->second);
}

// The type is compared whole, and if several relationships share it the first in iteration order
// wins. The pointer refers into info.relationships, so it must not outlive that entry.
const PackageRelationship* find_part_relationship(const PresentationInfo& info, std::string_view part_path,
                                                  std::string_view type) {
  auto part = info.relationships.find(std::string(part_path));
  if (part == info.relationships.end()) return nullptr;
  for (const auto& [id, rel] : part->second) {
    if (rel.rel_type == type) return &rel;
  }
  return nullptr;
}

std::string_view placeholder_type_class(std::string_view type) {
  // These four return the caller's own view rather than a literal, so the result lives only as
  // long as the text passed in. That is why the header deletes the overload for owning
  // temporaries.
  if (type == "dt" || type == "ftr" || type == "hdr" || type == "sldNum") return type;
  if (type == "title" || type == "ctrTitle") return "title";
  return "body";
}

std::vector<XmlElement> collect_shape_elements(XmlElement element) {
  std::vector<XmlElement> out;
  for_each_descendant(element, [&](XmlElement node) {
    if (is_shape_element(node)) out.push_back(node);
    return true;
  });
  return out;
}

XmlElement find_placeholder_shape(XmlElement part_root, const std::optional<std::string_view>& idx,
                                  std::string_view type, bool match_by_class) {
  auto tree = find_child_element(find_child_element(part_root, "cSld"), "spTree");
  if (!tree) return {};
  auto shapes = collect_shape_elements(tree);
  // The idx pass covers all shapes before any type is looked at, so a later shape with the right
  // idx beats an earlier one with the right type. Without an idx match the search goes on by type.
  if (idx) {
    for (auto shape : shapes) {
      // Since idx holds a value here, a shape lacking the attribute cannot match. The comparison
      // is on text, so "01" and "1" differ.
      if (find_attribute(find_placeholder_element(shape), "idx") == idx) return shape;
    }
  }
  for (auto shape : shapes) {
    auto ph = find_placeholder_element(shape);
    if (!ph) continue;
    std::string_view shape_type = find_attribute(ph, "type").value_or("obj");
    // By class, a wanted "subTitle" accepts a "body" shape, as both fall in class body. With the
    // flag off that pair fails, and only title and ctrTitle stand in for each other.
    if (match_by_class) {
      if (placeholder_type_class(shape_type) == placeholder_type_class(type)) return shape;
    } else if (shape_type == type ||
               (placeholder_type_class(shape_type) == "title" && placeholder_type_class(type) == "title")) {
      return shape;
    }
  }
  return {};
}

std::pair<std::string, std::string> read_theme_font_pair(XmlElement font_scheme, std::string_view name) {
  auto fonts = find_child_element(font_scheme, name);
  if (!fonts) return {};
  auto typeface = [&](std::string_view child) {
    return std::string(find_attribute(find_child_element(fonts, child), "typeface").value_or(""));
  };
  return {typeface("latin"), typeface("ea")};
}

// Each link is looked up from the path of the part before it. A path is kept even when its part
// has no root, so the chain can still reach the master or theme through the relationships.
SlideChain find_slide_chain(const PresentationInfo& info, std::string_view slide_path) {
  SlideChain chain;
  chain.slide = {part_root_element(info, slide_path), std::string(slide_path)};
  if (auto* rel = find_part_relationship(info, slide_path, "slideLayout")) {
    chain.layout = {part_root_element(info, rel->target), rel->target};
    if (auto* m = find_part_relationship(info, chain.layout.path, "slideMaster")) {
      chain.master = {part_root_element(info, m->target), m->target};
      if (auto* t = find_part_relationship(info, chain.master.path, "theme")) chain.theme_path = t->target;
    }
  }
  return chain;
}

SlideContext make_slide_context(PresentationInfo& info, const SlideChain& chain, std::uint64_t slide_number) {
  SlideContext context;
  context.theme_path = chain.theme_path;
  // The context keeps a pointer to info, so info must outlive it.
  context.presentation = &info;
  context.theme_root = chain.theme_path.empty() ? XmlElement() : part_root_element(info, chain.theme_path);
  context.master_root = chain.master.root;
  context.layout_root = chain.layout.root;
  context.slide_number = slide_number;
  // There are three outcomes: without a theme root the defaults are set, with themeElements the
  // theme's values are read, and a theme lacking themeElements leaves colours and fonts as
  // SlideContext initialises them.
  if (!context.theme_root) {
    context.theme_colours = default_theme_colours();
    context.major_font = "Calibri Light";
    context.minor_font = "Calibri";
  } else if (auto elements = find_child_element(context.theme_root, "themeElements")) {
    context.theme_colours.scheme_colours = read_theme_colour_scheme(context.theme_root);
    if (auto font_scheme = find_child_element(elements, "fontScheme")) {
      std::tie(context.major_font, context.major_font_east_asian) = read_theme_font_pair(font_scheme, "majorFont");
      std::tie(context.minor_font, context.minor_font_east_asian) = read_theme_font_pair(font_scheme, "minorFont");
    }
  }
  // The colour map: the master's, overridden by the layout's and then the slide's.
  auto& map = context.theme_colours.colour_map;
  for (auto attr : find_child_element(chain.master.root, "clrMap").attributes()) {
    map[std::string(xml_local_name(attr.name()))] = attr.value();
  }
  for (auto root : {chain.layout.root, chain.slide.root}) {
    auto overrides = find_child_element(find_child_element(root, "clrMapOvr"), "overrideClrMapping");
    // Overrides replace single keys: if the master maps bg1 to lt1 and tx1 to dk1, a slide
    // override naming only bg1 as dk1 leaves tx1 alone.
    for (auto attr : overrides.attributes()) map[std::string(xml_local_name(attr.name()))] = attr.value();
  }
  return context;
}

std::string load_slide_parts(PresentationInfo& info, std::string_view slide_path, std::uint64_t slide_number) {
  const SlideChain chain = find_slide_chain(info, slide_path);
  const SlideLevel &slide = chain.slide, &layout = chain.layout, &master = chain.master;
  SlideContext context = make_slide_context(info, chain, slide_number);

  // 5. and 6. The background: the first level that gives one, else white.
  const std::string w = format_svg_number(info.slide_size.width), h = format_svg_number(info.slide_size.height);
  // White goes down first, so a background that is partly transparent or draws nothing still shows
  // white beneath it.
  std::string body = fmt::format(R"(<rect width="{}" height="{}" fill="#ffffff"/>)", w, h);
  std::optional<SlideFill> background;
  for (const SlideLevel* level : {&slide, &layout, &master}) {
    if (!level->root || level->path.empty()) continue;
    // The assignment is also the test: the loop stops at the first level that returns a fill, so
    // the slide wins over the layout and the layout over the master.
    if ((background = level_background(context, *level))) break;
  }
  if (!background) background = SlideFill::solid(kOpaqueWhite);
  if (background->kind == SlideFill::Kind::picture) {
    const auto& p = background->picture;
    (void)draw_picture_fill(context, *p.picture, p.alpha, p.crop, p, info.slide_size.width, info.slide_size.height,
                      std::nullopt, body);
  } else {
    // The paint text follows the closing quote of height directly, so it has to bring its own
    // leading space.
    body += fmt::format(R"(<rect width="{}" height="{}"{}/>)", w, h,
                        write_svg_paint(context, *background, info.slide_size.width, info.slide_size.height, "fill"));
  }

  // 7. and 8. The trees: master, layout and slide, unless showMasterSp switches the earlier ones off.
  if (!shows_master_shapes(slide.root)) {
    // The slide's flag drops both the layout's and the master's shapes.
    draw_tree(context, slide, true, body);
  } else if (!shows_master_shapes(layout.root) && layout.root) {
    // The layout's flag drops only the master's shapes. With no layout at all, the last branch
    // runs and draw_tree skips the empty level.
    draw_tree(context, layout, false, body);
    draw_tree(context, slide, true, body);
  } else {
    draw_tree(context, master, false, body);
    draw_tree(context, layout, false, body);
    draw_tree(context, slide, true, body);
  }

  // 9. The document frame.
  if (body.size() + context.defs.size() > kSlideMaxSvgBytes) throw SlideTooComplex{};
  // The definitions are placed only now because the drawing calls above can still change the
  // context. split_slide_layers expects "<svg" as the very first characters and "<defs" straight
  // after the root tag, so nothing, not even a space, may be put before either.
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="{0}" height="{1}" )"
      R"(viewBox="0 0 {0} {1}"><defs>{2}</defs>{3}</svg>)",
      w, h, context.defs, body);
}

}  // namespace quorla

// The shape trees of slides, layouts and masters: each drawable child handed to the routine that
// draws it; groups with their child coordinate space; graphic frames (tables, charts, SmartArt
// drawings, pictures, OLE objects through their legacy VML picture). Also the services every drawn
// object uses to find its place: the placeholder chain, the placement box and its SVG transform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slides/context.h"
#include "slides/fills.h"
#include "slides/xml.h"

namespace quorla {

// Maps an EMU coordinate of the current space to slide EMU: X = x * scale_x + offset_x.
struct GroupTransform {
  double scale_x = 1, scale_y = 1, offset_x = 0, offset_y = 0;
};

// Where an object is drawn, in slide points.
struct ShapeBox {
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;  // degrees clockwise
  bool flip_h = false, flip_v = false;
};

struct ChainEntry {
  XmlElement element;
  std::string part_path;
};

// The shape, then the layout placeholder and the master placeholder it inherits from (when found).
struct PlaceholderChain {
  std::vector<ChainEntry> entries;
  std::optional<std::string> placeholder_type;
  std::vector<XmlElement> elements() const;
};

// What every drawing routine of a tree receives besides the element.
struct DrawArgs {
  SlideContext& context;
  std::string_view part_path;
  bool is_slide;
  GroupTransform transform;
  std::optional<SlideFill> group_fill;
  std::string& out;
};

// Draws each element child of `parent` (an spTree, a group or a SmartArt drawing's spTree).
void render_shape_tree_children(SlideContext& context, XmlElement parent, std::string_view part_path, bool is_slide,
                                const GroupTransform& transform, const std::optional<SlideFill>& group_fill,
                                std::string& out);
void render_slide_shape_tree(const DrawArgs& args, XmlElement element);
void render_group_shape(const DrawArgs& args, XmlElement group);
void render_graphic_frame(const DrawArgs& args, XmlElement frame);

PlaceholderChain find_placeholder(const SlideContext& context, XmlElement shape, std::string_view part_path,
                                  bool is_slide);
std::optional<ShapeBox> resolve_shape_box(const std::vector<ChainEntry>& entries, const GroupTransform& transform);
// translate(x y)[ rotate(r hw hh)][ translate(hw hh) scale(sx sy) translate(-hw -hh)]
std::string write_svg_transform(const ShapeBox& box);
// (VML part path, relationship id) of an OLE object's legacy picture, found by plain text search.
std::optional<std::pair<std::string, std::string>> render_vml_fallback(const PresentationInfo& info,
                                                                       std::string_view part_path,
                                                                       std::string_view shape_id);

}  // namespace quorla

// DrawingML fills of slides: reading a fill element (none, solid, gradient, pattern as its blended
// colour, picture), finding a shape's fill, writing a fill as an SVG paint attribute (gradients go
// to the slide's definitions), and drawing a picture fill into a box.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "slides/colour.h"
#include "slides/context.h"
#include "slides/gradient.h"
#include "slides/pictures.h"

namespace quorla {

// How much of a picture is cut away on each side (fractions; negative values extend it).
struct PictureCrop {
  float left = 0, top = 0, right = 0, bottom = 0;
};

struct GradientFill {
  std::vector<GradientStop> stops;  // at least one, ordered by position
  float angle = 90;                 // degrees, 0 left to right, 90 top to bottom
  bool is_path = false;             // drawn as a radial gradient
  float centre_x = 0.5f, centre_y = 0.5f;
};

struct PictureFill {
  std::optional<std::pair<SlideColour, SlideColour>> duotone;
  float tile_scale_x = 1, tile_scale_y = 1;
  bool tile = false;
  std::shared_ptr<const SlidePicture> picture;
  std::optional<PictureCrop> crop;
  float alpha = 1;
  bool grey = false;  // drawn in shades of grey
};

struct SlideFill {
  enum class Kind { none, solid, gradient, picture };
  Kind kind = Kind::none;
  SlideColour colour;  // solid
  GradientFill gradient;
  PictureFill picture;

  static SlideFill none() { return {}; }
  static SlideFill solid(SlideColour c) { return {Kind::solid, c, {}, {}}; }
};

// A fill element; nothing for an element that is not a fill or one that cannot be read.
std::optional<SlideFill> read_fill(SlideContext& context, XmlElement element,
                                   const std::optional<SlideColour>& placeholder_colour, std::string_view part_path);

// The first child of a properties element (spPr, grpSpPr, bgPr, tcPr, ...) that reads as a fill; a
// grpFill takes the enclosing group's fill (none without one).
std::optional<SlideFill> find_shape_fill(SlideContext& context, XmlElement properties,
                                         const std::optional<SlideColour>& placeholder_colour,
                                         std::string_view part_path, const std::optional<SlideFill>& group_fill);

// One paint attribute with its leading space (` fill="#rrggbb"`, ` fill="url(#g1)"`, ...); gradients
// span the width x height box.
std::string write_svg_paint(SlideContext& context, const SlideFill& fill, float width, float height,
                            std::string_view attribute);

// Appends a picture fill drawn over (0, 0)..(width, height), clipped to the path data when given;
// false (and nothing appended) when the picture cannot be shown at that size.
bool draw_picture_fill(SlideContext& context, const SlidePicture& picture, float opacity,
                       const std::optional<PictureCrop>& crop, const PictureFill& fill, float width, float height,
                       const std::optional<std::string>& clip_path, std::string& out);

}  // namespace quorla

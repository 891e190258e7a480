// A slide's SVG cut into layers around the pictures it shows through stand-ins, so that the picture
// outputs can paint a picture repeated on many slides from one decoded (and one scaled) copy instead
// of the renderer decoding it again for every slide. Each cut keeps the drawing order: the slide's
// drawing before a picture is one document, the picture is painted, the drawing after it is the next
// document. The cut is only made where it changes nothing: a picture whose ancestors are groups that
// move or clip it (its own wrapper may also fade it); anything else (a group fading several shapes, a
// filter, a nested document, markup not of our writer) leaves the slide whole. This reads our own
// writer's text, but it is fuzzed as it would read any: one pass over the text, a bounded depth, and
// output at most twice the input and a megabyte.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

// A picture painted between two documents: which one, where (the user space it sits in, as a
// matrix xx yx xy yy x0 y0 from that space to the slide's), its rectangle there, and a document that
// draws a white picture in its place under its clips and opacity: its coverage.
struct SvgPictureLayer {
  std::uint32_t picture = 0;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  double x = 0, y = 0, width = 0, height = 0;
  std::string coverage_svg;
};

// A layer: a whole SVG document to draw, or (with `picture`) a picture to paint.
struct SvgLayer {
  std::string svg;
  std::optional<SvgPictureLayer> picture;
};

// The picture number a stand-in href names; nothing for any other href.
using StandInLookup = std::function<std::optional<std::uint32_t>(std::string_view href)>;

// At most this many pictures are painted apart on one slide; past it the slide is drawn whole (every
// layer repeats the slide's definitions).
inline constexpr std::size_t kSlideLayerPictures = 64;

// The layers in drawing order; nothing when the slide shows no stand-in or must be drawn whole.
std::optional<std::vector<SvgLayer>> split_slide_layers(std::string_view svg, const StandInLookup& lookup);

// The product of an SVG transform list ("translate(1 2) rotate(30 5 5)"), as xx yx xy yy x0 y0;
// nothing for a list that does not read.
std::optional<std::array<double, 6>> parse_svg_transform(std::string_view text);

}  // namespace quorla

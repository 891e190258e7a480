// SVG files as image inputs: loaded, sized by the SVG input rule and drawn to pixels.
#include "image/svg_input.h"

#include "image/svg.h"

namespace quorla {

Result<PixelImage> render_svg_input(std::span<const std::uint8_t> svg_bytes) {
  auto tree = load_svg_tree(svg_bytes);
  if (!tree) return tree.take_error();
  const auto [width, height] = svg_render_size(*tree);
  return render_svg_to_pixels(*tree, width, height);
}

}  // namespace quorla

// Placeholder of the SVG renderer until it is built.
#include "image/svg_input.h"

namespace quorla {

Result<PixelImage> render_svg_input(std::span<const std::uint8_t>) {
  return fail("This SVG file could not be read.\nthis build has no SVG renderer yet");
}

}  // namespace quorla

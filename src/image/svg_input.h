// SVG files as image inputs: checked, then drawn to pixels at the size the SVG rules choose.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "image/pix.h"

namespace quorla {

// The drawing of an SVG file's bytes; the error side is the whole message for the user.
Result<PixelImage> render_svg_input(std::span<const std::uint8_t> svg_bytes);

}  // namespace quorla

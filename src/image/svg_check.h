// Checks that SVG text must pass before the renderer sees it: a cheap scan of the raw bytes that bounds
// size, element count, nesting and entity expansion, and the strict allow-list of tool scenes.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace quorla {

inline constexpr std::size_t kSvgMaxBytes = 52'428'800;
inline constexpr std::size_t kSvgMaxElements = 200'000;
inline constexpr std::size_t kSvgMaxDepth = 128;

// One pass over the raw bytes, never failing for malformed mark-up: it only counts.
Status check_svg_complexity(std::string_view text);

// The total size that the document's internal entities expand to must stay within kSvgMaxBytes:
// the renderer's XML parser runs without its own expansion limits.
Status check_svg_entity_expansion(std::string_view text);

// The scenes of the Mark up (allow_effects false) and Collage (true) tools: only the elements,
// attributes, picture sources and references those pages produce get through.
Status check_markup_scene(std::string_view scene, bool allow_effects);

}  // namespace quorla

// EMF and WMF pictures played into SVG (the metafile player).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorla {

// The SVG body of a played metafile and its frame (origin and size) in the metafile's own units.
struct MetafileSvg {
  std::string body;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::uint64_t bitmap_pixels = 0;  // of the bitmaps it shows, which the SVG renderer decodes
};

// EMF (from 89 bytes, record type 1, " EMF" at bytes 40..43) or WMF (placeable, or a standard header
// of size 9); nothing for anything else and for a frame without area.
std::optional<MetafileSvg> convert_metafile_to_svg(std::span<const std::uint8_t> bytes);

}  // namespace quorla

// Pictures of slides: the part behind a relationship decoded for SVG (PNG, JPEG, GIF and WebP as data
// URIs with their pixel size, EMF and WMF converted to SVG), every other content refused; decoded
// once per presentation, failures remembered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "slides/metafile.h"
#include "slides/presentation.h"

namespace quorla {

struct SlidePicture {
  std::string data_uri;                     // "data:image/png;base64,..."; empty for a metafile
  std::optional<MetafileSvg> metafile_svg;  // a converted metafile
  std::uint32_t pixel_width = 0;            // 0 when the header does not give it
  std::uint32_t pixel_height = 0;
};

enum class PictureFormat { none, emf, wmf, png, jpeg, gif, webp };

struct SniffedPicture {
  PictureFormat format = PictureFormat::none;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format of picture bytes by their header, and the raster size the header gives.
inline namespace slides_pictures {
SniffedPicture sniff_picture(std::span<const std::uint8_t> bytes);
}  // namespace slides_pictures

const PackageRelationship* find_relationship_by_id(const std::unordered_map<std::string, RelationshipMap>& relationships,
                                                   std::string_view part_path, std::string_view id);

// The picture of a part's relationship; nothing for a missing or external relationship, an
// unreadable part or a format we do not draw. The outcome is cached by target part path.
std::shared_ptr<const SlidePicture> decode_slide_picture(PresentationInfo& info, std::string_view part_path,
                                                         std::string_view id);

}  // namespace quorla

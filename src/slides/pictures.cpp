// Decoding picture parts for slides.
#include "slides/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/base64.h"

namespace quorla {

namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool starts_with(std::span<const std::uint8_t> b, std::string_view prefix, std::size_t at = 0) {
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// The size in the first start-of-frame segment, walking segment headers only.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  while (b.size() - at >= 10) {
    if (b[at] != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t m = b[at + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return {be16(b, at + 7), be16(b, at + 5)};
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) at += 2;
    else if (m == 0xFF) at += 1;
    else at += 2 + be16(b, at + 2);
    if (at > b.size()) break;
  }
  return {0, 0};
}

std::string_view mime_type(PictureFormat format) {
  switch (format) {
    case PictureFormat::png: return "image/png";
    case PictureFormat::jpeg: return "image/jpeg";
    case PictureFormat::gif: return "image/gif";
    case PictureFormat::webp: return "image/webp";
    default: return "";
  }
}

std::uint32_t frame_pixels(float side) {
  double v = std::max(1.0, static_cast<double>(side));
  if (std::isnan(v)) return 1;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
}

}  // namespace

inline namespace slides_pictures {
SniffedPicture sniff_picture(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < 2) return {};
  if (n >= 89 && le32(b, 0) == 1 && starts_with(b, " EMF", 40)) return {PictureFormat::emf};
  if (n >= 23 && le32(b, 0) == 0x9AC6CDD7) return {PictureFormat::wmf};
  if (n >= 19 && (le16(b, 0) == 1 || le16(b, 0) == 2) && le16(b, 2) == 9) return {PictureFormat::wmf};
  if (n >= 25 && starts_with(b, "\x89PNG")) return {PictureFormat::png, be32(b, 16), be32(b, 20)};
  if (b[0] == 0xFF && b[1] == 0xD8) {
    auto [w, h] = jpeg_size(b);
    return {PictureFormat::jpeg, w, h};
  }
  if (n >= 11 && starts_with(b, "GIF8")) return {PictureFormat::gif, le16(b, 6), le16(b, 8)};
  if (n >= 31 && starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return {PictureFormat::webp};
  return {};
}
}  // namespace slides_pictures

const PackageRelationship* find_relationship_by_id(const std::unordered_map<std::string, RelationshipMap>& relationships,
                                                   std::string_view part_path, std::string_view id) {
  auto part = relationships.find(std::string(part_path));
  if (part == relationships.end()) return nullptr;
  auto rel = part->second.find(std::string(id));
  return rel == part->second.end() ? nullptr : &rel->second;
}

std::shared_ptr<const SlidePicture> decode_slide_picture(PresentationInfo& info, std::string_view part_path,
                                                         std::string_view id) {
  const PackageRelationship* rel = find_relationship_by_id(info.relationships, part_path, id);
  if (!rel || rel->is_external) return nullptr;
  if (auto cached = info.picture_cache.find(rel->target); cached != info.picture_cache.end()) return cached->second;

  std::shared_ptr<const SlidePicture> picture;
  if (auto bytes = read_package_part(info.package, rel->target)) {
    auto sniffed = sniff_picture(*bytes);
    if (sniffed.format == PictureFormat::emf || sniffed.format == PictureFormat::wmf) {
      if (auto svg = convert_metafile_to_svg(*bytes)) {
        auto made = std::make_shared<SlidePicture>();
        made->pixel_width = frame_pixels(svg->width);
        made->pixel_height = frame_pixels(svg->height);
        made->metafile_svg = std::move(*svg);
        picture = std::move(made);
      }
    } else if (sniffed.format != PictureFormat::none) {
      auto made = std::make_shared<SlidePicture>();
      made->data_uri = "data:";
      made->data_uri += mime_type(sniffed.format);
      made->data_uri += ";base64,";
      made->data_uri += encode_base64_padded(*bytes);
      made->pixel_width = sniffed.width;
      made->pixel_height = sniffed.height;
      picture = std::move(made);
    }
  }
  info.picture_cache.emplace(rel->target, picture);
  return picture;
}

}  // namespace quorla

// Photo metadata: reading the EXIF block, XMP packet, colour profile and PNG texts of a JPEG, PNG,
// WEBP, HEIF or TIFF file; the grouped listing the metadata view shows; the checked edits of the
// Metadata tool applied to the EXIF record and to the XMP packet as text; and the writers that put
// the result into a copy of a JPEG, WEBP or PNG file without touching its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "image/exif.h"

namespace quorla {

// "http://ns.adobe.com/xap/1.0/" and a zero byte: what starts an XMP APP1 segment of a JPEG.
inline constexpr std::string_view kJpegXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kPngXmpKeyword = "XML:com.adobe.xmp";

struct PhotoMetadata {
  std::vector<std::pair<std::string, std::string>> png_texts;  // (keyword, text) in file order
  std::optional<ExifData> exif;
  std::optional<std::string> xmp;
  // For PNG a single zero byte that only says an "iCCP" chunk is there.
  std::optional<std::vector<std::uint8_t>> icc;
};

// `format`: "jpg", "jpeg", "png", "webp", "heic", "heif", "avif", "tif" or "tiff" (exactly);
// anything else, or bytes that are not that container, give the empty record. Never fails.
PhotoMetadata read_photo_metadata(std::span<const std::uint8_t> bytes, std::string_view format);

// {"groups":[{"name":"File","fields":file_fields}, ...]} with every field
// {"key","label","value","editable","removable"}.
nlohmann::json list_photo_metadata(const PhotoMetadata& meta, const nlohmann::json& file_fields);
nlohmann::json metadata_field_json(std::string_view key, std::string_view label, std::string_view value, bool editable,
                                   bool removable);
// Two decimals, trailing zeros and point removed: 2.8, 5, 4.25, 0, -0.
std::string format_exif_decimal(double value);
// UTF-8 with U+FFFD, trailing NULs removed, Unicode white space trimmed.
std::string exif_text_value(std::span<const std::uint8_t> bytes);
std::optional<double> gps_coordinate_degrees(const ExifEntry& entry, bool little_endian);

// Byte offsets into the packet, end exclusive.
struct XmpLocation {
  std::size_t start = 0, end = 0;
  std::size_t value_start = 0, value_end = 0;
};
// A plain text search: the attribute form name="..." after white space, else the element form.
std::optional<XmpLocation> find_xmp_property(std::string_view packet, std::string_view name);

struct MetadataEdits {
  std::vector<std::pair<std::string, std::string>> set;  // by ascending name; at most 100
  std::vector<std::string> remove;                        // in the order given; at most 500
};

struct EditedMetadata {
  std::optional<ExifData> exif;
  std::optional<std::string> xmp;
  std::vector<std::string> png_text_keywords;
};

// The Metadata tool's "remove" and "set" checked and normalised.
Result<MetadataEdits> apply_metadata_edits(const nlohmann::json& settings);
// The edits applied to copies of the photo's EXIF record and XMP packet.
Result<EditedMetadata> edit_xmp_packet(const PhotoMetadata& meta, const MetadataEdits& edits);

// New file bytes with the old EXIF and XMP dropped and the given ones written; pixels untouched.
Result<std::vector<std::uint8_t>> write_jpeg_metadata(std::span<const std::uint8_t> jpeg,
                                                      const std::optional<ExifData>& exif,
                                                      const std::optional<std::string>& xmp);
Result<std::vector<std::uint8_t>> write_webp_metadata(std::span<const std::uint8_t> webp,
                                                      const std::optional<ExifData>& exif,
                                                      const std::optional<std::string>& xmp);
Result<std::vector<std::uint8_t>> write_png_metadata(std::span<const std::uint8_t> png,
                                                     const std::optional<ExifData>& exif,
                                                     const std::optional<std::string>& xmp,
                                                     const std::vector<std::string>& png_text_keywords);
// EXIF first (FF E1, length, "Exif\0\0", block), then XMP (FF E1, length, signature, packet).
void write_jpeg_app1_segments(const std::optional<std::vector<std::uint8_t>>& exif_block,
                              const std::optional<std::string>& xmp, std::vector<std::uint8_t>& out);

}  // namespace quorla

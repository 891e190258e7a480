// The item structure of HEIF files (HEIC, HEIF, AVIF): boxes, items, their data and properties, and
// the Exif, XMP and colour metadata, read from the whole file held in memory. Picture data is never
// decoded. Untrusted bytes: nothing is ever read or written outside the buffer, and a structure that
// cannot be read gives nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

// A four-character code, the 4 bytes as stored.
using FourCC = std::array<char, 4>;

constexpr FourCC fourcc(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }
inline std::string to_string(const FourCC& code) { return std::string(code.data(), code.size()); }

struct HeifBox {
  std::uint64_t payload_start = 0;  // first byte after the 8- or 16-byte header
  FourCC box_type{};
  std::uint64_t end = 0;  // one past the box's last byte
};

// Where a one-extent item's iloc fields sit, so its data can be moved or resized by patching them.
struct HeifSingleExtent {
  std::uint64_t offset_field_pos = 0;
  std::uint64_t length_field_pos = 0;
  std::uint64_t base_offset = 0;
  std::uint8_t offset_size = 0;  // 0, 4 or 8
  std::uint8_t length_size = 0;  // 0, 4 or 8
};

struct HeifExtent {
  std::uint64_t offset = 0;  // absolute offset in the file
  std::uint64_t length = 0;
};

struct HeifItem {
  std::uint32_t id = 0;
  FourCC item_type{};
  std::string content_type;         // of a "mime" item; empty for every other type
  std::vector<HeifExtent> extents;  // in iloc order; empty without an iloc entry
  std::uint64_t type_field_offset = 0;  // the item_type field inside its infe box
  std::optional<HeifSingleExtent> single_extent;  // construction method 0 with exactly one extent
};

struct HeifReference {
  std::uint32_t from_item = 0;
  FourCC ref_type{};
  std::uint32_t to_item = 0;
};

struct HeifAssociation {
  std::uint32_t item = 0;
  std::vector<std::uint16_t> property_indices;  // 1-based into HeifInfo::properties; 0 means none
};

struct HeifInfo {
  std::vector<HeifItem> items;
  std::vector<HeifReference> references;
  std::vector<HeifBox> properties;  // children of ipco; index 1 is the first
  std::vector<HeifAssociation> associations;
  std::uint32_t primary_item = 0;
};

struct HeifNclx {
  std::uint16_t colour_primaries = 0;
  std::uint16_t transfer_characteristics = 0;
  std::uint16_t matrix_coefficients = 0;
  bool full_range = false;
};

enum class HeifMetadataKind { Exif, Xmp };

// The boxes in [start, end) of the buffer; a malformed box ends the list before it.
std::vector<HeifBox> read_box_list(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t end);

// Nothing without a top-level "meta" holding "pitm" and "iinf", or when a field runs past the buffer.
std::optional<HeifInfo> parse_heif(std::span<const std::uint8_t> bytes);

// "av01", "hvc1", another item type (a grid whose tiles are not referenced, ...), or "????".
FourCC find_heif_primary_codec(const HeifInfo& info);

// The extents' bytes joined in order; nothing when one does not lie inside the buffer.
std::optional<std::vector<std::uint8_t>> read_heif_item_data(std::span<const std::uint8_t> bytes,
                                                             const std::vector<HeifExtent>& extents);

// The TIFF structure of the Exif item (starting "II" or "MM").
std::optional<std::vector<std::uint8_t>> read_heif_exif(const HeifInfo& info, std::span<const std::uint8_t> bytes);
// The Exif item that read_heif_exif reads: the one describing the primary picture, else the first.
const HeifItem* find_heif_exif_item(const HeifInfo& info);
// The first "mime" item whose content type contains "xml".
const HeifItem* find_heif_xmp_item(const HeifInfo& info);

// The property boxes associated with one item, in association order.
std::vector<HeifBox> heif_item_properties(const HeifInfo& info, std::uint32_t item_id);
// The "colr" boxes of the primary picture, else of its first tile.
std::vector<HeifBox> heif_colour_boxes(const HeifInfo& info);
std::optional<std::vector<std::uint8_t>> read_heif_icc_profile(const HeifInfo& info,
                                                               std::span<const std::uint8_t> bytes);
std::optional<HeifNclx> read_heif_nclx(const HeifInfo& info, std::span<const std::uint8_t> bytes);

// Overwrites the type of every Exif and XMP item with "skip" and zero-fills their data, in place;
// the file keeps its length and layout. Gives the number of items blanked.
std::size_t blank_heif_metadata_items(const HeifInfo& info, std::span<std::uint8_t> bytes);
// The same for the first XMP item only; true when there was one.
bool blank_heif_xmp_item(const HeifInfo& info, std::span<std::uint8_t> bytes);

// A copy of the file whose Exif item (`content` a TIFF block) or XMP item holds the new content:
// written in place when it fits, else in a new "mdat" appended at the end. Nothing when the item is
// missing, is not one plain extent, or its iloc fields cannot take the new place.
std::optional<std::vector<std::uint8_t>> replace_heif_metadata_item(const HeifInfo& info,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    HeifMetadataKind kind,
                                                                    std::span<const std::uint8_t> content);

}  // namespace quorla

// The HEIC file around the encoder's HEVC stream: the Annex-B stream cut into parameter sets and
// pictures, the decoder configuration read from the SPS, and the HEIF boxes of a grid of tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

// How one picture is cut into tiles: tiles in raster order, which is also their order in the stream.
struct HeicTileLayout {
  std::uint32_t width = 0;        // the picture, as the file shows it
  std::uint32_t height = 0;
  std::uint32_t tile_width = 0;   // a multiple of 8, at most 512
  std::uint32_t tile_height = 0;
  std::uint32_t columns = 1;      // 1 to 256
  std::uint32_t rows = 1;
  bool uses_grid = false;         // false only when the picture is exactly one tile
};

// NAL units without start codes, emulation-prevention bytes kept.
struct HevcStream {
  std::vector<std::uint8_t> vps;
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;
  std::vector<std::vector<std::vector<std::uint8_t>>> pictures;  // per picture its slice units
};

// Refuses a stream without parameter sets or pictures, or whose parameter sets change on the way.
Result<HevcStream> split_hevc_pictures(std::span<const std::uint8_t> stream);

// The "hvcC" payload (HEVC decoder configuration record) of the stream's parameter sets.
Result<std::vector<std::uint8_t>> hevc_decoder_configuration(const HevcStream& stream);

// The SPS with `right` and `bottom` more luma samples cut off its output (the conformance window),
// so a tile coded larger than the grid's tile decodes to the grid's tile size.
Result<std::vector<std::uint8_t>> crop_sps_output(std::span<const std::uint8_t> sps, std::uint32_t right,
                                                  std::uint32_t bottom);

// The whole file: the grid (when the layout uses one), one hidden "hvc1" item per tile, the colour
// description (sRGB, or unspecified plus the ICC profile) and an Exif item when a block is given.
Result<std::vector<std::uint8_t>> assemble_heic_grid(const HeicTileLayout& layout, const HevcStream& stream,
                                                     const std::optional<std::vector<std::uint8_t>>& exif,
                                                     const std::optional<std::vector<std::uint8_t>>& icc);

// Box writers. Sizes and integers are big-endian; a full box has a version and a flags byte.
std::vector<std::uint8_t> write_box(std::string_view type, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> write_full_box(std::string_view type, std::uint8_t version, std::uint8_t flags,
                                         std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> write_infe_box(std::uint16_t item_id, std::string_view item_type, std::uint8_t flags);
std::vector<std::uint8_t> write_ispe_box(std::uint32_t width, std::uint32_t height);

// One item's data in "mdat", in file order.
struct HeifItemExtent {
  std::uint16_t item_id = 0;
  std::uint32_t length = 0;
};

// The "meta" box: `head` ("hdlr", "pitm"), the "iloc" of `items` whose data starts at `first_offset`
// and runs on back to back, then `tail` ("iinf", "iref", "iprp").
std::vector<std::uint8_t> heif_box_writer(std::span<const std::uint8_t> head, std::span<const HeifItemExtent> items,
                                          std::uint32_t first_offset, std::span<const std::uint8_t> tail);

}  // namespace quorla

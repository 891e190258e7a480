// Fuzz target of the HEIF container reader: parsing, every metadata reader, and the two in-place
// edits, on whatever bytes arrive.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/heif_reader.h"

using namespace quorla;

// Parses the input once and reuses that one result for every later reader and edit, so input that
// parse_heif rejects ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto info = parse_heif(bytes);
  if (!info) return 0;
  find_heif_primary_codec(*info);
  for (const auto& item : info->items) read_heif_item_data(bytes, item.extents);
  read_heif_exif(*info, bytes);
  read_heif_icc_profile(*info, bytes);
  read_heif_nclx(*info, bytes);
  // A minimal little-endian TIFF block: the 8-byte header points to offset 8, where a directory
  // with zero entries and no successor fills the last 6 bytes.
  static const std::uint8_t kBlock[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (auto kind : {HeifMetadataKind::Exif, HeifMetadataKind::Xmp}) {
    replace_heif_metadata_item(*info, bytes, kind, std::span<const std::uint8_t>(kBlock, 2));
    if (auto grown = replace_heif_metadata_item(*info, bytes, kind, kBlock)) parse_heif(*grown);
  }
  // The fuzzer's input must stay unmodified, so blanking works on a copy; the second call sees
  // what the first left.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  blank_heif_xmp_item(*info, copy);
  blank_heif_metadata_items(*info, copy);
  return 0;
}

// Fuzz target of the JPEG structure readers and the orientation readers and setters of EXIF and XMP.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/jpeg.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  list_jpeg_segments(bytes);
  if (auto info = read_jpeg_info(bytes)) {
    read_jpeg_orientation(*info);
    if (info->exif) {
      std::vector<std::uint8_t> exif = *info->exif;
      set_tiff_orientation(exif, 1);
    }
  }
  // The same bytes as an EXIF block and as an XMP packet.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  find_tiff_orientation(copy);
  set_tiff_orientation(copy, 8);
  reset_xmp_orientation(copy);
  return 0;
}

// Fuzz target of the EXIF block reader: both reading modes, and writing back what was read (a block
// written by us must read again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/exif.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  parse_exif_block(bytes, true);
  auto exif = parse_exif_block(bytes, false);
  if (!exif) return 0;
  for (bool thumbnail : {false, true}) {
    const auto written = write_exif_block(*exif, thumbnail);
    if (!parse_exif_block(written, false)) std::abort();
  }
  return 0;
}

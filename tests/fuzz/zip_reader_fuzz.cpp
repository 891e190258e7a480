// Fuzz target of the zip reader: opening whatever bytes arrive, then reading every entry the
// directory lists (stored, deflate and Deflate64 data alike) under a small cap.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/zip_reader.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZipLimits limits;
  limits.max_entries = 4096;
  auto zip = ZipArchive::open_borrowed(std::span<const std::uint8_t>(data, size), limits);
  if (!zip) return 0;
  for (std::size_t i = 0; i < zip->entries().size(); ++i) {
    (void)zip->read(i, 1 << 18);
    zip->find(zip->entries()[i].name);
  }
  return 0;
}

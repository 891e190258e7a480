// Fuzz target of the TIFF metadata rewrite: the fuzzer's bytes are the EXIF source, merged into a
// small fixed TIFF written anew for each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unistd.h>

#include "image/byte_source.h"
#include "image/tiff_meta.h"

using namespace quorla;

namespace {

// A 2 x 1 grey little-endian TIFF: header, IFD0 of 8 entries, two pixel bytes.
const std::uint8_t kTiff[] = {
    'I', 'I', 42, 0, 8, 0, 0, 0,
    8, 0,
    0x00, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,    // ImageWidth 2
    0x01, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,    // ImageLength 1
    0x02, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0,    // BitsPerSample 8
    0x03, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,    // Compression none
    0x06, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,    // BlackIsZero
    0x11, 0x01, 4, 0, 1, 0, 0, 0, 110, 0, 0, 0,  // StripOffsets
    0x16, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,    // RowsPerStrip
    0x17, 0x01, 4, 0, 1, 0, 0, 0, 2, 0, 0, 0,    // StripByteCounts
    0, 0, 0, 0,
    10, 200};

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/quorla-tiff-fuzz-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) std::abort();
  ::close(fd);
  path = name;
  std::atexit([] { ::unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(kTiff, 1, sizeof kTiff, f);
  std::fclose(f);
  MemoryByteSource source(std::span<const std::uint8_t>(data, size));
  rewrite_tiff_metadata(path, source);
  return 0;
}

// Fuzz target of the decoders that read large slide pictures a row at a time: the input is a PNG,
// JPEG or WebP picture (by its first bytes), halved as many times as its size modulo 4, and made grey
// or a duotone by its size's next bit. Pictures past
// 1024 x 1024 are left out: larger ones take the same roads, only longer (and the sanitizer keeps
// what they free for a while).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "slides/picture_reduce.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned shrink = size % 4;
  std::span<const std::uint8_t> bytes(data, size);
  RasterFormat format;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) format = RasterFormat::png;
  else if (bytes[0] == 0xFF && bytes.size() >= 2 && bytes[1] == 0xD8) format = RasterFormat::jpeg;
  else if (bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) format = RasterFormat::webp;
  else return 0;
  auto header = read_raster_size(bytes, format);
  if (!header || std::uint64_t{header->width} * header->height > 1024u * 1024u) return 0;
  (void)reduce_picture_to_data_uri(bytes, format, shrink);
  const PixelTone tone{(size & 4) != 0, {0.1f, 0.2f, 0.3f}, {1.0f, 0.5f, 0.0f}};
  (void)reduce_picture_to_data_uri(bytes, format, shrink, &tone);
  return 0;
}

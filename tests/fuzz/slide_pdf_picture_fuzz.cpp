// Fuzz target of the readers of the pictures a slide PDF stores as they are: the input is a PNG or
// a JPEG (by its first bytes), read for the PDF as it is and, for a JPEG, made smaller for a frame
// its last two bytes size, and known again in its own pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "slides/pdf_picture_read.h"

using namespace quorla;
using namespace quorla::slide_pdf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::vector<std::uint8_t> bytes(data, data + size);
  if (std::memcmp(data, "\x89PNG", 4) == 0) {
    (void)store_png(std::move(bytes));
    return 0;
  }
  if (data[0] != 0xFF || data[1] != 0xD8) return 0;
  (void)store_jpeg(bytes);
  const std::uint32_t needed_width = 1 + data[size - 2] % 64, needed_height = 1 + data[size - 1] % 64;
  (void)store_smaller_jpeg(bytes, needed_width, needed_height);
  JpegPicture picture{bytes};
  if (read_jpeg_header(picture) && picture.components != 0 &&
      std::uint64_t(picture.width) * picture.height <= 1024u * 1024u) {
    const std::string samples(std::size_t(picture.width) * picture.height * picture.components, '\x80');
    (void)jpeg_gives(picture, samples, picture.components, size % 2 == 0);
  }
  return 0;
}

// Fuzz target of the BMP bit-field reader and its alpha test: any bytes as a BMP file. Nothing may
// crash or read past its input, and a picture read holds the pixels its size says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  quorla::bmp_declares_alpha(bytes);
  if (auto image = quorla::read_bitfield_bmp(bytes))
    if (image->pixels.size() != image->width * image->height * image->bands) std::abort();
  return 0;
}

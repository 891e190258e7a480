// Fuzz target of the PNG data check: any bytes as a PNG. Nothing may crash or read past its input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/png_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorla::png_data_fault(std::span(data, size));
  return 0;
}

// Fuzz target of the picture header reader that sizes a file before face detection or text
// recognition decodes it: every read goes through bounded reads at offsets of the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/vision/picture_header.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadAt read_at = [data, size](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    if (offset >= size) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size - offset));
    std::memcpy(into.data(), data + offset, n);
    return n;
  };
  auto header = read_picture_header(read_at, size);
  if (header) decoded_in_process(header->container);
  return 0;
}

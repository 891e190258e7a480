// Fuzz target of the eraser's step-file reader: the patch count, the patch sizes and their places
// all come from the file; the first 8 bytes give the picture size the file is checked against.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/ai/erase_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint32_t width = (std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8) % 4097;
  const std::uint32_t height = (std::uint32_t(data[2]) | std::uint32_t(data[3]) << 8) % 4097;
  const std::span<const std::uint8_t> file(data + 8, size - 8);
  (void)quorla::parse_step_header(file, width, height);
  if (auto parsed = quorla::parse_erase_step_file(file, width, height)) {
    for (const auto& patch : parsed->patches)
      if (patch.pixels.size() != patch.width * patch.height * patch.bands) __builtin_trap();
  }
  return 0;
}

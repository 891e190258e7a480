// Fuzz target of the check that refuses a cut-off or damaged AI runtime library before the system
// loader maps it: header counts and offsets all come from the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/onnx/ort.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  for (int i = 0; i < 8; ++i) file_size = file_size << 8 | data[i];
  (void)quorla::ort::check_elf_complete(std::span(data + 8, size - 8), file_size);
  return 0;
}

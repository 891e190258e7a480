// Fuzz target of the ICC profile description reader that names a photo's colour profile in the
// Metadata window: tag counts, offsets and record sizes all come from the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/queries/icc_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorla::icc_profile_description(std::span(data, size));
  return 0;
}

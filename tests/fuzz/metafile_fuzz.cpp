// Fuzz target of the metafile player: the input is a whole EMF or WMF picture part.
#include <cstddef>
#include <cstdint>
#include <span>

#include "slides/metafile.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto svg = convert_metafile_to_svg(std::span<const std::uint8_t>(data, size))) {
    volatile std::size_t length = svg->body.size();
    (void)length;
  }
  return 0;
}


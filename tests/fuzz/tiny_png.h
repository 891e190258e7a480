// The pictures the fuzz targets hand the readers: a PNG's signature and header chunk, which is all
// the readers look at to size a picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/pictures.h"

namespace quorla_fuzz {

// A `side` x `side` RGB PNG, header only.
inline std::string tiny_png(unsigned char side) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29);
  png[19] = png[23] = static_cast<char>(side);
  return png;
}

// A loader that finds every reference: that PNG, so picture blocks are made too.
inline quorla::PictureLoader tiny_png_loader(unsigned char side) {
  return [png = tiny_png(side)](std::string_view) {
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(png.begin(), png.end()));
  };
}

}  // namespace quorla_fuzz

// PNG and JPEG encoders that take 8-bit RGB (or, for PNG, RGBA) rows a band at a time and write to memory, so a tall
// slide never needs its whole picture in memory before it is encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace quorla {

class RowEncoder {
 public:
  virtual ~RowEncoder() = default;
  virtual Status write_rows(std::span<const std::uint8_t> rgb, std::uint32_t rows) = 0;
  virtual Result<std::vector<std::uint8_t>> finish() = 0;
};

// How hard a PNG is compressed. `smallest`: libpng's defaults (every filter tried on each row,
// zlib's level 6), for copies of pictures kept in memory or in a PDF. `fast`: every row Paeth
// filtered and deflated by zlib's run-length strategy, for the slide pictures a job writes by the
// hundred: on a slide of a photo some seven times faster for 2 % more bytes (bench/slides/README.md).
enum class PngEffort { smallest, fast };

// Failures are the encoder's description (the caller adds the user's first line).
Result<std::unique_ptr<RowEncoder>> start_png_encoder(std::uint32_t width, std::uint32_t height, bool alpha = false,
                                                      PngEffort effort = PngEffort::smallest);
// A JPEG side is a 16-bit value: taller or wider than 65,535 pixels fails.
Result<std::unique_ptr<RowEncoder>> start_jpeg_encoder(std::uint32_t width, std::uint32_t height, int quality);

}  // namespace quorla

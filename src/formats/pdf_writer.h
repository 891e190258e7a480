// A minimal PDF 1.4 writer whose every page shows one JPEG, embedded byte for byte and scaled to fill it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct PdfImagePage {
  std::vector<std::uint8_t> jpeg;  // a complete baseline or progressive 8-bit JPEG file
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 3;  // 1 grey, 3 colour
};

// Where the writer's bytes go; the error side is the OS error text.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
  virtual Status flush() = 0;
};

// Writes the whole file and flushes the writer; gives the first write error unchanged.
Status write_image_pdf(std::span<const PdfImagePage> pages, ByteWriter& out);

// Three decimals, then without trailing zeros or a trailing point: 612, 841.89, 0.5.
std::string format_pdf_number(double value);

}  // namespace quorla

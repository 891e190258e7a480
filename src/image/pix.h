// Pixel images: the one in-memory picture of the image code, laid out exactly like the pixel area
// of a vips native file (8-bit or little-endian 16-bit samples, bands side by side, no padding).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct PixelImage {
  std::vector<std::uint8_t> pixels;
  std::optional<std::string> meta_block;  // the block of the file it was read from
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bands = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  bool sixteen_bit = false;

  std::uint32_t max_sample() const { return sixteen_bit ? 65535u : 255u; }
};

// All samples zero, no metadata block. The caller bounds the size first; an allocation that cannot
// be had throws std::bad_alloc, which the job's edge turns into its failure.
PixelImage new_pixel_image(std::uint64_t width, std::uint64_t height, std::uint64_t bands, bool sixteen_bit);
Result<PixelImage> read_vfile_pixels(const std::filesystem::path& path);
// Writes the header, the pixels and the image's block (the empty block when it has none).
Status write_vfile(const std::filesystem::path& path, const PixelImage& image);

inline std::uint32_t read_sample(const PixelImage& image, std::size_t index) {
  if (!image.sixteen_bit) return image.pixels[index];
  return std::uint32_t(image.pixels[2 * index]) | std::uint32_t(image.pixels[2 * index + 1]) << 8;
}

inline void write_sample(PixelImage& image, std::size_t index, std::uint32_t value) {
  if (!image.sixteen_bit) {
    image.pixels[index] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
    return;
  }
  const std::uint32_t v = value > 65535 ? 65535 : value;
  image.pixels[2 * index] = static_cast<std::uint8_t>(v);
  image.pixels[2 * index + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace quorla

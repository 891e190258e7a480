// The stored pixel size of a picture file, read from its header before anything is decoded, and
// which decoder reads it: OpenCV for PNG, JPEG, WebP, TIFF and BMP, the vips helper for the HEIF
// family (HEIC, AVIF) and GIF. The reader sees the file only through bounded reads at offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"

namespace quorla {

enum class PictureContainer : std::uint8_t { png, jpeg, webp, tiff, bmp, heif, gif };

struct PictureHeader {
  PictureContainer container;
  // The stored grid (EXIF orientation not applied). For the helper's containers (heif, gif) the
  // size is not read here and both are 0: the helper's header tool gives it.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Fills `into` from `offset` on and gives how many bytes it read (fewer only at the end of the file).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Error: a short description for the second line of a message ("the file is empty", ...).
Result<PictureHeader> read_picture_header(const ReadAt& read_at, std::uint64_t file_size);

// Whether OpenCV decodes this container itself (else the vips helper does).
bool decoded_in_process(PictureContainer container);

}  // namespace quorla

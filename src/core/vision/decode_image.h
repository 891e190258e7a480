// Decoding a picture file into pixels for face detection and text recognition, reduced to a
// longest side while it decodes, never at full size first. Positions in the pixels times the
// scale factors give positions in the file's stored grid (its EXIF orientation is not applied).
// Safe to call from any number of threads at once; blocks the caller (a job worker or a query thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorla {

enum class PixelFormat : std::uint8_t {
  Bgra8 = 87,  // four bytes a pixel, blue first, colour premultiplied by alpha
  Gray8 = 62,  // one byte a pixel
};

struct DecodedBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Bgra8;
  std::vector<std::uint8_t> pixels;  // rows without gaps
  double scale_x = 1.0;              // the file's stored width / width
  double scale_y = 1.0;              // the file's stored height / height
};

// The file at `path` decoded to at most `side` pixels on its longest side (0: no limit).
// Errors: "Quorla could not find this image.\n{path}: {why}" (no usable path),
// "Quorla could not read this image.\n{path}: {why}" (missing, unreadable or undecodable), "This image is empty.".
Result<DecodedBitmap> decode_image(const std::filesystem::path& path, std::uint32_t side, PixelFormat format);

// The width and height scaled so the longer one is `side` (halves rounded away from zero, each
// at least 1); unchanged when `side` is 0 or the picture already fits.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// "Quorla could not read this image.\n{path}: {why}", the path as the caller gave it.
std::string image_read_error(const std::filesystem::path& path, const std::string& why);

}  // namespace quorla

// The BMP target: a 24-bit bottom-up BMP streamed from an 8-bit three-band intermediate.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace quorla {

inline constexpr std::size_t kBmpHeaderSize = 54;

// Bytes per stored row: three per pixel, rounded up to a multiple of 4.
std::uint64_t bmp_row_size(std::uint64_t width);
// The 54-byte file and info header, or "This image is too large for a BMP file." when a side is 0 or
// not below 2^31, or the file would not fit the 32-bit size field.
Result<std::array<std::uint8_t, kBmpHeaderSize>> make_bmp_header(std::uint64_t width, std::uint64_t height);

Status write_bmp_file(const std::filesystem::path& vfile, const std::filesystem::path& output);

}  // namespace quorla

// The BMP target: a 24-bit bottom-up BMP streamed from an 8-bit three-band intermediate.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "image/pix.h"

namespace quorla {

inline constexpr std::size_t kBmpHeaderSize = 54;

// Bytes per stored row: three per pixel, rounded up to a multiple of 4.
std::uint64_t bmp_row_size(std::uint64_t width);
// The 54-byte file and info header, or "This image is too large for a BMP file." when a side is 0 or
// not below 2^31, or the file would not fit the 32-bit size field.
Result<std::array<std::uint8_t, kBmpHeaderSize>> make_bmp_header(std::uint64_t width, std::uint64_t height);

Status write_bmp_file(const std::filesystem::path& vfile, const std::filesystem::path& output);

// The first bytes a BMP reader needs to tell whether the picture has alpha: the file header, an
// info header and the four channel masks behind one of 40 bytes.
inline constexpr std::size_t kBmpAlphaHeadSize = 70;
// Whether the headers declare an alpha channel: 16 or 32 bits a pixel stored as bit fields with an
// alpha mask that is not empty (in a V3, V4 or V5 header, or after an info header of 40 bytes
// with the alpha bit-field compression). Anything shorter or else: no.
bool bmp_declares_alpha(std::span<const std::uint8_t> head);

// An uncompressed BMP of 16 or 32 bits a pixel stored as bit fields (any masks, alpha among them),
// as 8-bit RGB or RGBA pixels, each channel scaled from its mask's width. Fails with the reason
// ("not a bit-field picture", "its rows are cut short") for anything else.
Result<PixelImage> read_bitfield_bmp(std::span<const std::uint8_t> file);

}  // namespace quorla

// The EXIF block: a small TIFF structure read into five entry lists and a thumbnail, and written
// back. Values are carried as the bytes of the block, in its byte order, never interpreted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/borrowed.h"

namespace quorla {

struct ExifEntry {
  std::vector<std::uint8_t> value;  // count x element size bytes as read, in the block's byte order
  std::uint32_t count = 0;
  std::uint16_t tag = 0;
  std::uint16_t type = 0;  // 1 to 12
};

struct ExifData {
  std::vector<ExifEntry> ifd0;
  std::vector<ExifEntry> exif;
  std::vector<ExifEntry> gps;
  std::vector<ExifEntry> interop;
  std::vector<ExifEntry> ifd1;
  std::optional<std::vector<std::uint8_t>> thumbnail;
  bool little_endian = true;
};

struct ExifIfd {
  std::vector<ExifEntry> entries;
  std::uint32_t next = 0;  // offset of the next directory, 0 when none
};

// Element size of a TIFF field type, 0 for a type outside 1 to 12.
std::uint32_t exif_type_size(std::uint16_t type);

// `from_tiff`: the bytes are a whole TIFF file (image-structure tags dropped, no IFD1 read).
std::optional<ExifData> parse_exif_block(std::span<const std::uint8_t> block, bool from_tiff);
std::vector<std::uint8_t> write_exif_block(const ExifData& data, bool with_thumbnail);
// Whether IFD0 names a next directory (a thumbnail directory) inside the block.
bool has_thumbnail_directory(std::span<const std::uint8_t> block);

std::optional<ExifIfd> read_exif_ifd(std::span<const std::uint8_t> block, std::uint64_t offset, bool little_endian);
// Appends the directory at the current end of `out` (its position counts from out's start).
void write_exif_ifd(bool little_endian, std::vector<std::uint8_t>& out, const std::vector<ExifEntry>& entries,
                    std::uint32_t next);

// "Exif\0\0": what stands before the TIFF structure in a JPEG APP1 segment and, in some files, in
// the EXIF item of a HEIF file or the "exif-data" vips hands back.
inline constexpr std::array<std::uint8_t, 6> kExifPrefix = {'E', 'x', 'i', 'f', 0, 0};
// The block without its "Exif\0\0" prefix (unchanged when it has none), and whether it had one.
std::span<const std::uint8_t> without_exif_prefix(std::span<const std::uint8_t> block);
template <OwningTemporary T>
void without_exif_prefix(T&&) = delete;
bool has_exif_prefix(std::span<const std::uint8_t> block);

// The 26-byte little-endian block that holds only an orientation.
std::vector<std::uint8_t> orientation_tiff_block(std::uint16_t orientation);
// Appends FF E1, the length, "Exif\0\0" and the orientation-only block.
void exif_app1_writer(std::uint16_t orientation, std::vector<std::uint8_t>& out);

}  // namespace quorla

// Byte-level looks into a JPEG without decoding it (segments, frame header, profile, EXIF, Adobe
// flag), and reading or resetting the orientation of EXIF and XMP blocks in place. Malformed input
// gives nothing and is never read or written outside its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorla {

struct JpegSegment {
  std::size_t payload_start = 0;  // first byte after the two length bytes
  std::uint8_t marker = 0;        // the byte after 0xFF
  std::size_t end = 0;            // first byte after the segment
};

struct JpegSegments {
  std::vector<JpegSegment> segments;
  std::size_t scan_start = 0;  // offset of the 0xFF of the start-of-scan marker
};

struct JpegInfo {
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<std::vector<std::uint8_t>> exif;  // the TIFF structure, without "Exif\0\0"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_adobe = false;
  std::uint8_t adobe_transform = 0;
  std::uint8_t components = 0;
  std::uint8_t precision = 0;
  std::uint8_t frame_marker = 0;
};

struct TiffOrientationLocation {
  std::size_t value_offset = 0;  // the Orientation entry's value field
  bool little_endian = true;
};

std::optional<JpegSegments> list_jpeg_segments(std::span<const std::uint8_t> jpeg);

// A JPEG's bytes up to its scan and their segments, read from the open file in growing steps (most
// files hold a few kilobytes before the scan) within `budget` bytes. None when the file cannot be
// read or its segments do not list within the budget.
struct JpegHead {
  std::vector<std::uint8_t> bytes;
  JpegSegments segments;
};
std::optional<JpegHead> read_jpeg_head(int fd, std::size_t budget = 16u << 20);
std::optional<JpegInfo> read_jpeg_info(std::span<const std::uint8_t> jpeg);
// 1 to 8; 1 when there is no readable orientation.
std::uint16_t read_jpeg_orientation(const JpegInfo& info);

// Searches IFD0 only.
std::optional<TiffOrientationLocation> find_tiff_orientation(std::span<const std::uint8_t> tiff);
// Sets the first directory's Orientation, whatever type it was stored as, to one SHORT `value`.
// True when the value was written; the block is left untouched otherwise.
bool set_tiff_orientation(std::span<std::uint8_t> tiff, std::uint16_t value);
// Every single-digit tiff:Orientation value 2 to 8 becomes 1; the packet keeps its length.
void reset_xmp_orientation(std::span<std::uint8_t> xmp);

}  // namespace quorla

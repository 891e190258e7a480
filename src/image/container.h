// The chunk structure of PNG and WEBP files and the segments of JPEG files: bounded listers that never read outside the file,
// writers of single chunks (PNG with a fresh CRC), and the metadata cleaners that drop text, EXIF
// and XMP chunks without decoding a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/heif_reader.h"  // FourCC
#include "image/jpeg.h"

namespace quorla {

struct ContainerChunk {
  FourCC type{};
  std::span<const std::uint8_t> data;  // borrowed from the file's bytes
};

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// From offset 8 while 12 bytes remain; ends with "IEND" (included). After a data chunk, a chunk
// running past the end of the file or of no chunk type (a file cut, or junk, after its picture
// data) ends the list without "IEND". Nothing without the signature, or when the file ends before
// any data chunk. CRCs are not checked: whether the picture data is whole is the picture check's.
std::optional<std::vector<ContainerChunk>> list_png_chunks(std::span<const std::uint8_t> png);
// Length, type, data and the CRC-32 of type and data, all computed afresh.
void write_png_chunk(std::vector<std::uint8_t>& out, const FourCC& type, std::span<const std::uint8_t> data);

// "RIFF", size S, "WEBP", then chunks up to min(file length, S + 8); a chunk whose data runs past
// that end makes the whole list nothing, a header that no longer fits ends the list.
std::optional<std::vector<ContainerChunk>> list_webp_chunks(std::span<const std::uint8_t> webp);
// Type, little-endian length, data, and a zero pad byte after odd data.
void write_webp_chunk(std::vector<std::uint8_t>& out, const FourCC& type, std::span<const std::uint8_t> data);
// "RIFF", the length, "WEBP" and the chunks already written into `chunks`.
std::vector<std::uint8_t> wrap_webp_chunks(std::span<const std::uint8_t> chunks);

// The orientation (1 to 8; 1 for none or anything else) of an EXIF chunk, with or without "Exif\0\0".
std::uint16_t orientation_of_exif_chunk(std::span<const std::uint8_t> data);

// Without "eXIf", "tEXt", "zTXt", "iTXt" and "tIME"; an orientation-only "eXIf" right after "IHDR"
// when the photo is turned; "IEND" at the end when the file had none. Nothing when the chunk list
// cannot be read.
std::optional<std::vector<std::uint8_t>> strip_png_metadata(std::span<const std::uint8_t> png);
// Without "EXIF" and "XMP ", the VP8X flags updated; an orientation-only "EXIF" at the end when the
// photo is turned and has a "VP8X". Nothing when the chunk list cannot be read.
std::optional<std::vector<std::uint8_t>> strip_webp_metadata(std::span<const std::uint8_t> webp);

// SOI, the segments that stay (JFIF, ICC profile, Adobe, tables, frame), an orientation-only APP1
// when the photo is turned, then the scans up to and including EOI. Nothing when the structure
// cannot be walked or EOI is missing.
std::optional<std::vector<std::uint8_t>> strip_jpeg_metadata(std::span<const std::uint8_t> jpeg);

// The same cleaned JPEG in two pieces, so that a caller can write the scans straight from the
// source's bytes: `head` (SOI and the segments that stay), then jpeg[scan_start, scan_end).
struct JpegStripPlan {
  std::vector<std::uint8_t> head;
  std::size_t scan_start = 0;
  std::size_t scan_end = 0;
};
std::optional<JpegStripPlan> plan_jpeg_strip(std::span<const std::uint8_t> jpeg);

// SOI and the segments that stay of a JPEG whose bytes up to (at least) its first scan are `jpeg`,
// as listed in `listed`: the head of the cleaned file. Nothing when the headers cannot be read.
std::optional<std::vector<std::uint8_t>> jpeg_strip_head(std::span<const std::uint8_t> jpeg, const JpegSegments& listed);

}  // namespace quorla

// Writing a new EXIF record and XMP packet into a copy of a JPEG, WEBP or PNG file: the old blocks
// are dropped, the new ones written where the container keeps them, the picture data copied as is.
#include <cstring>

#include "base/path_text.h"
#include "formats/span_reader.h"
#include "image/container.h"
#include "image/jpeg.h"
#include "image/meta.h"

namespace quorla {

namespace {

// A JPEG segment stores its length in 16 bits, so it cannot exceed 65535. Both limits stay below
// that with their overhead added: 65000 + 8 = 65008 and 64971 + 31 = 65002.
constexpr std::size_t kLargestJpegExif = 65000;
constexpr std::size_t kLargestJpegXmp = 64971;

bool write_begins_with(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The result is a view, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Sizes are not checked here: the caller must keep both blocks within the limits above, or the
// cast to 16 bits would cut the length. An absent block writes nothing.
void write_jpeg_app1_segments(const std::optional<std::vector<std::uint8_t>>& exif_block,
                              const std::optional<std::string>& xmp, std::vector<std::uint8_t>& out) {
  SpanWriter w(out, ByteOrder::big);
  if (exif_block) {
    w.u8(0xFF), w.u8(0xE1);
    // The length counts its own 2 bytes and the 6-byte prefix but not the marker: a block of 100
    // bytes gives 108.
    w.u16(static_cast<std::uint16_t>(exif_block->size() + 8));
    w.bytes(kExifPrefix);
    w.bytes(*exif_block);
  }
  if (xmp) {
    w.u8(0xFF), w.u8(0xE1);
    // 31 is the 2 length bytes plus the 29 bytes of the XMP signature.
    w.u16(static_cast<std::uint16_t>(xmp->size() + 31));
    w.bytes(bytes_of(kJpegXmpSignature));
    w.bytes(bytes_of(*xmp));
  }
}

// Old EXIF and XMP segments are dropped whether or not a new block is given, so passing nothing
// removes that kind of metadata.
Result<std::vector<std::uint8_t>> write_jpeg_metadata(std::span<const std::uint8_t> jpeg,
                                                      const std::optional<ExifData>& exif,
                                                      const std::optional<std::string>& xmp) {
  const auto listed = list_jpeg_segments(jpeg);
  if (!listed) return fail("This JPG file could not be read.");
  std::optional<std::vector<std::uint8_t>> block;
  if (exif) {
    block = write_exif_block(*exif, true);
    // A block over the limit is built once more with the second argument false, and only if that
    // is still too large does the write fail.
    if (block->size() > kLargestJpegExif) block = write_exif_block(*exif, false);
    if (block->size() > kLargestJpegExif) return fail("The EXIF data is too large for a JPG file.");
  }
  if (xmp && xmp->size() > kLargestJpegXmp) return fail("The XMP data is too large for a JPG file.");

  // The start marker is written by hand because the loop copies only the listed segments, and the
  // tail begins at the scan.
  std::vector<std::uint8_t> out{0xFF, 0xD8};
  out.reserve(jpeg.size() + (block ? block->size() : 0) + (xmp ? xmp->size() : 0) + 64);
  bool written = false;
  const auto& segments = listed->segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& seg = segments[i];
    // A leading APP0 segment (0xE0) keeps its place as the first one, so the new blocks go right
    // after it; with any other first segment they go before it.
    if (!written && (i != 0 || seg.marker != 0xE0)) {
      write_jpeg_app1_segments(block, xmp, out);
      written = true;
    }
    const auto data = jpeg.subspan(seg.payload_start, seg.end - seg.payload_start);
    // Only APP1 segments with one of the two signatures are dropped; an APP1 segment with other
    // content is copied.
    if (seg.marker == 0xE1 && ((data.size() >= 6 && has_exif_prefix(data)) ||
                               (data.size() >= kJpegXmpSignature.size() && write_begins_with(data, kJpegXmpSignature))))
      continue;
    // The 4 bytes before the payload are the marker and the length, which must be copied along
    // with it.
    const std::size_t from = seg.payload_start - 4;
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.begin() + static_cast<std::ptrdiff_t>(seg.end));
  }
  // Reached when the list is empty or holds nothing but the leading APP0 segment.
  if (!written) write_jpeg_app1_segments(block, xmp, out);
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(listed->scan_start), jpeg.end());
  return out;
}

Result<std::vector<std::uint8_t>> write_webp_metadata(std::span<const std::uint8_t> webp,
                                                      const std::optional<ExifData>& exif,
                                                      const std::optional<std::string>& xmp) {
  const Error unreadable = fail("This WEBP file could not be read.");
  const auto chunks = list_webp_chunks(webp);
  if (!chunks) return unreadable;
  // These are the EXIF and XMP bits of the flags byte in a VP8X chunk.
  const std::uint8_t metadata_flags = (exif ? 0x08 : 0) | (xmp ? 0x04 : 0);
  std::vector<std::uint8_t> body;
  body.reserve(webp.size() + 1024);

  bool has_vp8x = false, alpha = false;
  for (const auto& c : *chunks) {
    if (c.type == fourcc("VP8X")) has_vp8x = true;
    // In a lossless chunk the alpha flag is bit 28 of the four bytes after the signature byte,
    // which is 0x10 in byte 4.
    if (c.type == fourcc("VP8L") && c.data.size() > 4 && (c.data[4] & 0x10)) alpha = true;
  }
  // A simple WEBP file has no place to announce metadata, so it needs a VP8X chunk with the canvas
  // size. With nothing to write, the file stays simple.
  if (!has_vp8x && (exif || xmp)) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
    for (const auto& c : *chunks) {
      const auto& d = c.data;
      if (c.type == fourcc("VP8L") && d.size() > 4) {
        // Width and height are stored less one in 14 bits each. The bytes 1F C3 95 00 give
        // 0x0095C31F: the low 14 bits are 799, the next 14 are 599, so the canvas is 800 by 600.
        const std::uint32_t bits = std::uint32_t{d[1]} | std::uint32_t{d[2]} << 8 | std::uint32_t{d[3]} << 16 |
                                   std::uint32_t{d[4]} << 24;
        canvas = {1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF)};
        break;
      }
      if (c.type == fourcc("VP8 ") && d.size() > 9) {
        SpanReader in(d, ByteOrder::little);
        // The top two bits of each number are a scaling hint and are masked off. The size test
        // above guarantees that both reads succeed.
        canvas = {*in.u16_at(6) & 0x3FFFu, *in.u16_at(8) & 0x3FFFu};
        break;
      }
    }
    if (!canvas) return unreadable;
    std::vector<std::uint8_t> header(10, 0);
    header[0] = static_cast<std::uint8_t>(metadata_flags | (alpha ? 0x10 : 0));
    const std::uint32_t w1 = canvas->first - 1, h1 = canvas->second - 1;
    for (int i = 0; i < 3; ++i) {
      // VP8X stores each side less one in 3 little-endian bytes: a width of 800 becomes 799,
      // written as 1F 03 00.
      header[4 + i] = static_cast<std::uint8_t>(w1 >> (8 * i));
      header[7 + i] = static_cast<std::uint8_t>(h1 >> (8 * i));
    }
    write_webp_chunk(body, fourcc("VP8X"), header);
  }
  for (const auto& c : *chunks) {
    if (c.type == fourcc("EXIF") || c.type == fourcc("XMP ")) continue;
    if (c.type == fourcc("VP8X") && c.data.size() > 9) {
      std::vector<std::uint8_t> header(c.data.begin(), c.data.end());
      // The mask clears only the EXIF and XMP bits and keeps the others: 0x2C with new XMP alone
      // becomes 0x20, then 0x24.
      header[0] = static_cast<std::uint8_t>((header[0] & 0xF3) | metadata_flags);
      write_webp_chunk(body, c.type, header);
      continue;
    }
    write_webp_chunk(body, c.type, c.data);
  }
  if (exif) write_webp_chunk(body, fourcc("EXIF"), write_exif_block(*exif, true));
  if (xmp) write_webp_chunk(body, fourcc("XMP "), bytes_of(*xmp));
  return wrap_webp_chunks(body);
}

Result<std::vector<std::uint8_t>> write_png_metadata(std::span<const std::uint8_t> png,
                                                     const std::optional<ExifData>& exif,
                                                     const std::optional<std::string>& xmp,
                                                     const std::vector<std::string>& png_text_keywords) {
  const auto chunks = list_png_chunks(png);
  if (!chunks) return fail("This PNG file could not be read.");
  std::vector<std::uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
  out.reserve(png.size() + 1024);
  bool exif_written = false;
  for (const auto& c : *chunks) {
    const auto& d = c.data;
    if (c.type == fourcc("eXIf")) continue;
    if (c.type == fourcc("iTXt") && d.size() > 17 && write_begins_with(d, kPngXmpKeyword)) continue;
    if (c.type == fourcc("tEXt") || c.type == fourcc("zTXt") || c.type == fourcc("iTXt")) {
      const auto* zero = static_cast<const std::uint8_t*>(std::memchr(d.data(), 0, d.size()));
      const std::size_t length = zero ? static_cast<std::size_t>(zero - d.data()) : d.size();
      // The keyword is converted just as the reader converts it, so names taken from the read
      // metadata match here. Every text chunk with a listed keyword is dropped.
      const std::string keyword = lossy_utf8(std::string_view(reinterpret_cast<const char*>(d.data()), length));
      if (std::find(png_text_keywords.begin(), png_text_keywords.end(), keyword) != png_text_keywords.end()) continue;
    }
    // The EXIF chunk goes before the first IDAT, or before IEND when there is no picture data. The
    // flag keeps it single, as IDAT often repeats.
    if (!exif_written && exif && (c.type == fourcc("IDAT") || c.type == fourcc("IEND"))) {
      write_png_chunk(out, fourcc("eXIf"), write_exif_block(*exif, true));
      exif_written = true;
    }
    write_png_chunk(out, c.type, d);
    if (c.type == fourcc("IHDR") && xmp) {
      std::vector<std::uint8_t> data(kPngXmpKeyword.begin(), kPngXmpKeyword.end());
      // The five zeros end the keyword, mark the text as uncompressed with method 0, and end an
      // empty language tag and an empty translated keyword.
      data.insert(data.end(), 5, 0);
      data.insert(data.end(), xmp->begin(), xmp->end());
      write_png_chunk(out, fourcc("iTXt"), data);
    }
  }
  // A file whose list ended after its picture data without "IEND" gets one.
  if (chunks->back().type != fourcc("IEND")) write_png_chunk(out, fourcc("IEND"), {});
  return out;
}

}  // namespace quorla

// PNG and WEBP chunk lists and writers, and the two metadata cleaners built on them.
#include "image/container.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "formats/span_reader.h"
#include "image/exif.h"
#include "image/jpeg.h"
#include "image/jpeg_scan.h"

namespace quorla {

namespace {

// Cleaning follows one path for all three formats: walk the structure, find the orientation, then
// write what stays, with a small fresh EXIF block if the photo is turned. PNG and WEBP chunks are
// listed as views into the input, which must outlive the list, and the kept ones are written again
// one by one. JPEG segments and scans are copied as they stand, the scan range coming from a walk
// that has to reach the end of the picture. A structure that cannot be walked gives nullopt, not a
// partial file.
bool is_type(const FourCC& type, const char (&name)[5]) { return type == fourcc(name); }

FourCC type_at(std::span<const std::uint8_t> b, std::size_t at) {
  return {static_cast<char>(b[at]), static_cast<char>(b[at + 1]), static_cast<char>(b[at + 2]),
          static_cast<char>(b[at + 3])};
}

bool is_png_chunk_type(const FourCC& type) {
  return std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

void put_box_type(std::vector<std::uint8_t>& out, const FourCC& type) {
  for (char c : type) out.push_back(static_cast<std::uint8_t>(c));
}

// What a JPEG keeps of its application segments: JFIF, the colour profile and Adobe's transform.
bool jpeg_segment_stays(std::uint8_t marker, std::span<const std::uint8_t> data) {
  auto begins = [&](std::string_view prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
  };
  // The explicit lengths keep the closing zero byte in the comparison; a string_view made from the
  // bare literal would stop before it.
  if (marker == 0xE0) return begins(std::string_view("JFIF\0", 5));
  if (marker == 0xE2) return begins(std::string_view("ICC_PROFILE\0", 12));
  if (marker == 0xEE) return begins("Adobe");
  // Reached only by application segments that failed the tests above or have no test, and by
  // comments. Tables and frame headers fall through and stay, since the scans cannot be decoded
  // without them.
  if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE) return false;
  return true;
}

// One past the EOI of the first picture, when the walk finds it whole.
std::optional<std::size_t> find_jpeg_end(std::span<const std::uint8_t> b) {
  MemoryWindow bytes(b);
  const JpegWalk walk = walk_jpeg(bytes);
  if (walk.outcome != JpegWalk::whole) return std::nullopt;
  return static_cast<std::size_t>(walk.end);
}

}  // namespace

std::optional<std::vector<ContainerChunk>> list_png_chunks(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) return std::nullopt;
  SpanReader in(png, ByteOrder::big);
  std::vector<ContainerChunk> chunks;
  bool data = false;
  std::size_t pos = 8;
  // 12 bytes are the length, type and CRC of an empty chunk. The length check below keeps pos
  // within the file, so this subtraction cannot wrap.
  while (png.size() - pos >= 12) {
    const std::uint32_t length = *in.u32_at(pos);
    const FourCC type = type_at(png, pos + 4);
    // Data and CRC must both lie inside the file; past the picture data, what does not is where the
    // file was cut (or junk follows), and the list ends before it.
    if (length > png.size() - pos - 12 || (data && !is_png_chunk_type(type))) break;
    chunks.push_back({type, png.subspan(pos + 8, length)});
    data = data || is_type(type, "IDAT");
    pos += 12 + static_cast<std::size_t>(length);
    // Anything behind IEND is left out of the list, and so out of a cleaned file.
    if (is_type(type, "IEND")) return chunks;
  }
  if (!data) return std::nullopt;
  return chunks;
}

void write_png_chunk(std::vector<std::uint8_t>& out, const FourCC& type, std::span<const std::uint8_t> data) {
  SpanWriter w(out, ByteOrder::big);
  w.u32(static_cast<std::uint32_t>(data.size()));
  // An index and not a pointer, because appending can move the vector's storage.
  const std::size_t type_at_out = out.size();
  put_box_type(out, type);
  w.bytes(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  // The CRC covers the type and the data but not the length field, so it starts at the type just
  // written.
  crc = crc32(crc, out.data() + type_at_out, 4);
  // zlib takes lengths as uInt: feed large data in pieces.
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t piece = std::min<std::size_t>(data.size() - done, 1u << 30);
    crc = crc32(crc, data.data() + done, static_cast<uInt>(piece));
    done += piece;
  }
  w.u32(static_cast<std::uint32_t>(crc));
}

std::optional<std::vector<ContainerChunk>> list_webp_chunks(std::span<const std::uint8_t> webp) {
  if (webp.size() <= 11 || std::memcmp(webp.data(), "RIFF", 4) != 0 || std::memcmp(webp.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  SpanReader in(webp, ByteOrder::little);
  // Added in 64 bits, as a declared size near 2^32 would wrap in 32. The 8 bytes are "RIFF" and
  // the size field, which the size does not count.
  const std::uint64_t declared = std::uint64_t{*in.u32_at(4)} + 8;
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(webp.size(), declared));
  std::vector<ContainerChunk> chunks;
  std::size_t pos = 12;
  // pos < end must be tested first: the pad byte of a last odd chunk can put pos one past the end,
  // and end - pos would then wrap to a huge number.
  while (pos < end && end - pos >= 8) {
    const FourCC type = type_at(webp, pos);
    const std::uint32_t length = *in.u32_at(pos + 4);
    if (length > end - pos - 8) return std::nullopt;
    chunks.push_back({type, webp.subspan(pos + 8, length)});
    // Odd data is followed by a pad byte that the length does not count: a length of 5 moves on by
    // 8 + 5 + 1 = 14.
    pos += 8 + static_cast<std::size_t>(length) + (length & 1);
  }
  return chunks;
}

void write_webp_chunk(std::vector<std::uint8_t>& out, const FourCC& type, std::span<const std::uint8_t> data) {
  put_box_type(out, type);
  SpanWriter(out, ByteOrder::little).u32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

std::vector<std::uint8_t> wrap_webp_chunks(std::span<const std::uint8_t> chunks) {
  std::vector<std::uint8_t> out;
  out.reserve(chunks.size() + 12);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The 4 added bytes are "WEBP". With 20 bytes of chunks the field says 24 and the file has 32,
  // which matches the sum in list_webp_chunks.
  SpanWriter(out, ByteOrder::little).u32(static_cast<std::uint32_t>(chunks.size() + 4));
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

std::uint16_t orientation_of_exif_chunk(std::span<const std::uint8_t> data) {
  const auto block = without_exif_prefix(data);
  const auto place = find_tiff_orientation(block);
  if (!place) return 1;
  // The value is read in the byte order of the TIFF block itself, which is independent of the
  // container's order.
  const auto value = SpanReader(block, place->little_endian ? ByteOrder::little : ByteOrder::big).u16_at(place->value_offset);
  return value && *value >= 1 && *value <= 8 ? *value : 1;
}

std::optional<std::vector<std::uint8_t>> strip_png_metadata(std::span<const std::uint8_t> png) {
  const auto chunks = list_png_chunks(png);
  if (!chunks) return std::nullopt;
  std::uint16_t orientation = 1;
  // A pass of its own, because the new block is written right after IHDR, before the loop below
  // would come to the old one. The first eXIf decides, even when its orientation is unusable and
  // counts as 1.
  for (const auto& c : *chunks)
    if (is_type(c.type, "eXIf")) {
      orientation = orientation_of_exif_chunk(c.data);
      break;
    }
  std::vector<std::uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
  out.reserve(png.size());
  for (const auto& c : *chunks) {
    if (is_type(c.type, "eXIf") || is_type(c.type, "tEXt") || is_type(c.type, "zTXt") || is_type(c.type, "iTXt") ||
        is_type(c.type, "tIME"))
      continue;
    write_png_chunk(out, c.type, c.data);
    if (is_type(c.type, "IHDR") && orientation != 1) write_png_chunk(out, fourcc("eXIf"), orientation_tiff_block(orientation));
  }
  // back() is valid here: list_png_chunks returns a list only after storing an IDAT or an IEND
  // chunk.
  if (!is_type(chunks->back().type, "IEND")) write_png_chunk(out, fourcc("IEND"), {});
  return out;
}

std::optional<std::vector<std::uint8_t>> strip_webp_metadata(std::span<const std::uint8_t> webp) {
  const auto chunks = list_webp_chunks(webp);
  if (!chunks) return std::nullopt;
  std::uint16_t orientation = 1;
  bool has_vp8x = false;
  // The orientation must be known before the copy starts, since the VP8X flags are written ahead
  // of the EXIF chunk they announce.
  for (const auto& c : *chunks)
    if (is_type(c.type, "EXIF")) {
      orientation = orientation_of_exif_chunk(c.data);
      break;
    }
  std::vector<std::uint8_t> body;
  body.reserve(webp.size());
  for (const auto& c : *chunks) {
    if (is_type(c.type, "EXIF") || is_type(c.type, "XMP ")) continue;
    if (is_type(c.type, "VP8X")) has_vp8x = true;
    if (is_type(c.type, "VP8X") && c.data.size() > 9) {
      std::vector<std::uint8_t> header(c.data.begin(), c.data.end());
      // 0xF3 clears the EXIF bit 0x08 and the XMP bit 0x04, then EXIF is set again if a new block
      // will follow. Flags of 0x2C become 0x28 for a turned photo and 0x20 for an upright one.
      header[0] = static_cast<std::uint8_t>((header[0] & 0xF3) | (orientation != 1 ? 0x08 : 0));
      write_webp_chunk(body, c.type, header);
      continue;
    }
    write_webp_chunk(body, c.type, c.data);
  }
  // An EXIF chunk belongs to the extended layout that VP8X opens, so a file without VP8X gets
  // none.
  if (orientation != 1 && has_vp8x) write_webp_chunk(body, fourcc("EXIF"), orientation_tiff_block(orientation));
  return wrap_webp_chunks(body);
}

std::optional<JpegStripPlan> plan_jpeg_strip(std::span<const std::uint8_t> jpeg) {
  const auto listed = list_jpeg_segments(jpeg);
  if (!listed) return std::nullopt;
  const auto end = find_jpeg_end(jpeg);
  if (!end) return std::nullopt;
  auto head = jpeg_strip_head(jpeg, *listed);
  if (!head) return std::nullopt;
  return JpegStripPlan{std::move(*head), listed->scan_start, *end};
}

std::optional<std::vector<std::uint8_t>> jpeg_strip_head(std::span<const std::uint8_t> jpeg, const JpegSegments& listed) {
  const auto info = read_jpeg_info(jpeg);
  if (!info) return std::nullopt;
  const std::uint16_t orientation = read_jpeg_orientation(*info);
  std::vector<std::uint8_t> out{0xFF, 0xD8};
  out.reserve(listed.scan_start + 64);
  // Starts out true for an upright photo, which switches off both places that could insert the
  // APP1.
  bool oriented = orientation == 1;
  const auto& segments = listed.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& seg = segments[i];
    const auto data = jpeg.subspan(seg.payload_start, seg.end - seg.payload_start);
    const bool stays = jpeg_segment_stays(seg.marker, data);
    // The APP1 goes before the first segment, or right behind a leading JFIF segment, which has to
    // stay directly after SOI. Segments about to be dropped trigger it too, so its place does not
    // depend on what is kept.
    if (!oriented && !(i == 0 && seg.marker == 0xE0 && stays)) {
      exif_app1_writer(orientation, out);
      oriented = true;
    }
    // The payload is preceded by two marker bytes and two length bytes, so starting 4 earlier
    // copies the segment whole.
    if (stays) out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(seg.payload_start - 4),
                          jpeg.begin() + static_cast<std::ptrdiff_t>(seg.end));
  }
  // Still open only when there were no segments, or just the leading JFIF one.
  if (!oriented) exif_app1_writer(orientation, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> strip_jpeg_metadata(std::span<const std::uint8_t> jpeg) {
  auto plan = plan_jpeg_strip(jpeg);
  if (!plan) return std::nullopt;
  std::vector<std::uint8_t> out = std::move(plan->head);
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(plan->scan_start),
             jpeg.begin() + static_cast<std::ptrdiff_t>(plan->scan_end));
  return out;
}

}  // namespace quorla

// JPEG segment walking and the orientation values of EXIF (TIFF IFD0) and XMP packets.
#include "image/jpeg.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/span_reader.h"
#include "formats/tiff.h"
#include "image/exif.h"

namespace quorla {

namespace {

// Callers check the bounds first.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) { return *SpanReader(b).u16_at(at); }

ByteOrder jpeg_order_of(bool le) { return le ? ByteOrder::little : ByteOrder::big; }

// The first test keeps the unsigned subtraction from wrapping. `n` is passed in because a
// signature may hold a zero byte, and `to` must already lie within `b`.
bool starts_with(std::span<const std::uint8_t> b, std::size_t from, std::size_t to, const char* text, std::size_t n) {
  return to >= from && to - from >= n && std::memcmp(b.data() + from, text, n) == 0;
}

}  // namespace

// Succeeds only on reaching a start-of-scan marker. Running out of bytes and malformed data both
// give nothing, so read_jpeg_head answers either by reading further.
std::optional<JpegSegments> list_jpeg_segments(std::span<const std::uint8_t> b) {
  if (b.size() <= 3 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  JpegSegments out;
  std::size_t pos = 2;
  while (pos < b.size()) {
    // Bytes between segments that are no marker are passed over, as the decoder passes them.
    if (b[pos] != 0xFF) {
      ++pos;
      continue;
    }
    if (pos + 1 >= b.size()) return std::nullopt;
    if (b[pos + 1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (b[pos + 1] == 0x00) {
      pos += 2;
      continue;
    }
    const std::uint8_t marker = b[pos + 1];
    // Asked of markers without a length too, so the two length bytes can be read below without
    // another check.
    if (b.size() - pos < 4) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD9) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA) {
      out.scan_start = pos;
      return out;
    }
    // The length counts its own two bytes: with the marker at 20 and a length of 16, the payload
    // starts at 24 and ends at 38, which is 14 bytes.
    const std::size_t length = be16(b, pos + 2);
    // A smaller length would put the end before the payload start, and the size read_jpeg_info
    // subtracts would wrap. Exactly 2 is an empty payload.
    if (length < 2) return std::nullopt;
    const std::size_t end = pos + 2 + length;
    if (end > b.size()) return std::nullopt;
    out.segments.push_back(JpegSegment{pos + 4, marker, end});
    pos = end;
  }
  return std::nullopt;
}

std::optional<JpegInfo> read_jpeg_info(std::span<const std::uint8_t> b) {
  auto listed = list_jpeg_segments(b);
  if (!listed) return std::nullopt;
  JpegInfo info;
  bool have_frame = false;
  struct Chunk {
    std::uint8_t sequence;
    std::size_t from, to;
  };
  std::vector<Chunk> chunks;
  for (const auto& seg : listed->segments) {
    const std::size_t from = seg.payload_start, to = seg.end;
    const std::size_t size = to - from;
    const std::uint8_t m = seg.marker;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    if ((m & 0xF0) == 0xC0 && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (size < 6) return std::nullopt;
      info.precision = b[from];
      info.height = be16(b, from + 1);
      info.width = be16(b, from + 3);
      info.components = b[from + 5];
      info.frame_marker = m;
      have_frame = true;
    } else if (m == 0xE1) {
      const auto payload = b.subspan(from, size);
      // APP1 also carries XMP, so the prefix decides; the first EXIF block wins.
      if (!info.exif && has_exif_prefix(payload)) {
        const auto tiff = without_exif_prefix(payload);
        info.exif = std::vector<std::uint8_t>(tiff.begin(), tiff.end());
      }
    } else if (m == 0xE2) {
      // After the 12-byte signature come the sequence number at 12 and the chunk count at 13, so
      // data starts at 14 and a size of 15 means at least one byte of it.
      if (starts_with(b, from, to, "ICC_PROFILE\0", 12) && size >= 15) chunks.push_back({b[from + 12], from + 14, to});
    } else if (m == 0xEE) {
      if (starts_with(b, from, to, "Adobe", 5) && size >= 12) {
        info.has_adobe = true;
        info.adobe_transform = b[from + 11];
      }
    }
  }
  if (!chunks.empty()) {
    // Chunks may be stored out of order; the stable sort keeps file order among equal sequence
    // numbers.
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& c) { return a.sequence < c.sequence; });
    std::vector<std::uint8_t> profile;
    for (const auto& c : chunks) profile.insert(profile.end(), b.begin() + c.from, b.begin() + c.to);
    info.icc_profile = std::move(profile);
  }
  if (!have_frame || info.width == 0 || info.height == 0) return std::nullopt;
  return info;
}

std::optional<TiffOrientationLocation> find_tiff_orientation(std::span<const std::uint8_t> b) {
  auto header = tiff::read_header(b);
  if (!header) return std::nullopt;
  // Every entry the block holds is looked at, up to the first that runs past its end.
  auto ifd0 = tiff::read_directory(tiff::span_source(b), header->first_directory, header->order, 0xFFFF,
                                   tiff::Truncated::keep_whole);
  if (!ifd0) return std::nullopt;
  for (std::size_t i = 0; i < ifd0->entries.size(); ++i) {
    const auto entry = tiff::view_entry(ifd0->entries[i], header->order);
    if (entry.tag != tiff::kOrientation) continue;
    // Stricter than set_tiff_orientation, which accepts the tag in other types, because callers
    // read two bytes at the returned offset.
    if (entry.type != tiff::kTypeShort) return std::nullopt;
    // A TIFF entry is tag (2 bytes), type (2), count (4) and value (4), so an entry at 10 has its
    // value at 18.
    return TiffOrientationLocation{static_cast<std::size_t>(tiff::entry_offset(ifd0->offset, i) + 8),
                                   header->order == ByteOrder::little};
  }
  return std::nullopt;
}

std::uint16_t read_jpeg_orientation(const JpegInfo& info) {
  if (!info.exif) return 1;
  const std::span<const std::uint8_t> b(*info.exif);
  const auto loc = find_tiff_orientation(b);
  if (!loc) return 1;
  const auto v = SpanReader(b, jpeg_order_of(loc->little_endian)).u16_at(loc->value_offset);
  return v && *v >= 1 && *v <= 8 ? *v : 1;
}

bool set_tiff_orientation(std::span<std::uint8_t> b, std::uint16_t value) {
  auto header = tiff::read_header(b);
  if (!header) return false;
  auto ifd0 = tiff::read_directory(tiff::span_source(b), header->first_directory, header->order, 0xFFFF,
                                   tiff::Truncated::keep_whole);
  if (!ifd0) return false;
  for (std::size_t i = 0; i < ifd0->entries.size(); ++i) {
    if (tiff::view_entry(ifd0->entries[i], header->order).tag != tiff::kOrientation) continue;
    // vips reads the tag stored as LONG or ASCII too, and turns the pixels by it; the whole entry
    // becomes one SHORT, so no reader finds the old turn again.
    const auto at = static_cast<std::size_t>(tiff::entry_offset(ifd0->offset, i));
    // The four value bytes are cleared before the SHORT goes into the first two, where TIFF
    // expects it in either byte order. For 1 that gives 00 01 00 00 in big-endian; a LONG 1 would
    // be 00 00 00 01 and read as SHORT 0.
    return patch_u16(b, at + 2, tiff::kTypeShort, header->order) && patch_u32(b, at + 4, 1, header->order) &&
           patch_u32(b, at + 8, 0, header->order) && patch_u16(b, at + 8, value, header->order);
  }
  return false;
}

void reset_xmp_orientation(std::span<std::uint8_t> x) {
  static constexpr char kName[] = "tiff:Orientation";
  constexpr std::size_t kLen = sizeof kName - 1;
  // Adding to `i` instead of subtracting from the size keeps packets shorter than the name from
  // wrapping.
  for (std::size_t i = 0; i + kLen < x.size(); ++i) {
    if (std::memcmp(x.data() + i, kName, kLen) != 0) continue;
    std::size_t p = i + kLen;
    if (p < x.size() && x[p] == '=') ++p;
    // Covers the attribute form, where ="6" becomes ="1", and the element form, where >6< becomes
    // >1<. A second digit means another number, which is left alone.
    if (p + 2 < x.size() && (x[p] == '"' || x[p] == '\'' || x[p] == '>') && x[p + 1] >= '2' && x[p + 1] <= '8' &&
        !(x[p + 2] >= '0' && x[p + 2] <= '9'))
      x[p + 1] = '1';
  }
}

std::optional<JpegHead> read_jpeg_head(int fd, std::size_t budget) {
  JpegHead head;
  std::optional<JpegSegments> segments;
  bool at_end = false;
  // With the default budget the sizes are 64 KB, 256 KB, 1 MB, 4 MB and 16 MB. Each round keeps
  // the bytes it has, reads only the rest and lists again from the start.
  for (std::size_t want = std::min<std::size_t>(64u << 10, budget); !segments && !at_end && head.bytes.size() < budget;
       want = std::min(want * 4, budget)) {
    std::size_t got = head.bytes.size();
    head.bytes.resize(want);
    while (got < head.bytes.size()) {
      const ssize_t n = ::pread(fd, head.bytes.data() + got, head.bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      // A read error counts as the end of the file: the bytes already read still get one last
      // listing.
      if (n <= 0) {
        at_end = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // Drops the unread tail, whose zeros would otherwise be walked as file data.
    head.bytes.resize(got);
    segments = list_jpeg_segments(head.bytes);
  }
  if (!segments) return std::nullopt;
  head.segments = std::move(*segments);
  return head;
}

}  // namespace quorla

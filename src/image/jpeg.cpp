// JPEG segment walking and the orientation values of EXIF (TIFF IFD0) and XMP packets.
#include "image/jpeg.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"

namespace quorla {

namespace {

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) { return load_u16(b.data() + at, false); }

std::uint16_t tiff16(std::span<const std::uint8_t> b, std::size_t at, bool le) { return load_u16(b.data() + at, le); }

std::uint32_t tiff32(std::span<const std::uint8_t> b, std::size_t at, bool le) { return load_u32(b.data() + at, le); }

bool starts_with(std::span<const std::uint8_t> b, std::size_t from, std::size_t to, const char* text, std::size_t n) {
  return to >= from && to - from >= n && std::memcmp(b.data() + from, text, n) == 0;
}

}  // namespace

std::optional<JpegSegments> list_jpeg_segments(std::span<const std::uint8_t> b) {
  if (b.size() <= 3 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  JpegSegments out;
  std::size_t pos = 2;
  while (pos < b.size()) {
    if (b[pos] != 0xFF || pos + 1 >= b.size()) return std::nullopt;
    if (b[pos + 1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    const std::uint8_t marker = b[pos + 1];
    if (b.size() - pos < 4) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xD9) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA) {
      out.scan_start = pos;
      return out;
    }
    const std::size_t length = be16(b, pos + 2);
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
    if ((m & 0xF0) == 0xC0 && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (size < 6) return std::nullopt;
      info.precision = b[from];
      info.height = be16(b, from + 1);
      info.width = be16(b, from + 3);
      info.components = b[from + 5];
      info.frame_marker = m;
      have_frame = true;
    } else if (m == 0xE1) {
      if (!info.exif && starts_with(b, from, to, "Exif\0\0", 6))
        info.exif = std::vector<std::uint8_t>(b.begin() + from + 6, b.begin() + to);
    } else if (m == 0xE2) {
      if (starts_with(b, from, to, "ICC_PROFILE\0", 12) && size >= 15) chunks.push_back({b[from + 12], from + 14, to});
    } else if (m == 0xEE) {
      if (starts_with(b, from, to, "Adobe", 5) && size >= 12) {
        info.has_adobe = true;
        info.adobe_transform = b[from + 11];
      }
    }
  }
  if (!chunks.empty()) {
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& c) { return a.sequence < c.sequence; });
    std::vector<std::uint8_t> profile;
    for (const auto& c : chunks) profile.insert(profile.end(), b.begin() + c.from, b.begin() + c.to);
    info.icc_profile = std::move(profile);
  }
  if (!have_frame || info.width == 0 || info.height == 0) return std::nullopt;
  return info;
}

std::optional<TiffOrientationLocation> find_tiff_orientation(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return std::nullopt;
  bool le;
  if (b[0] == 'I' && b[1] == 'I') le = true;
  else if (b[0] == 'M' && b[1] == 'M') le = false;
  else return std::nullopt;
  if (b.size() < 4 || tiff16(b, 2, le) != 42 || b.size() < 8) return std::nullopt;
  const std::uint64_t ifd = tiff32(b, 4, le);
  if (ifd + 2 > b.size()) return std::nullopt;
  const std::uint16_t count = tiff16(b, static_cast<std::size_t>(ifd), le);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + 12ull * i;
    if (entry + 2 > b.size()) return std::nullopt;
    if (tiff16(b, static_cast<std::size_t>(entry), le) != 274) continue;
    if (entry + 4 > b.size() || tiff16(b, static_cast<std::size_t>(entry + 2), le) != 3) return std::nullopt;
    return TiffOrientationLocation{static_cast<std::size_t>(entry + 8), le};
  }
  return std::nullopt;
}

std::uint16_t read_jpeg_orientation(const JpegInfo& info) {
  if (!info.exif) return 1;
  const std::span<const std::uint8_t> b(*info.exif);
  const auto loc = find_tiff_orientation(b);
  if (!loc || loc->value_offset + 2 > b.size()) return 1;
  const std::uint16_t v = tiff16(b, loc->value_offset, loc->little_endian);
  return v >= 1 && v <= 8 ? v : 1;
}

bool set_tiff_orientation(std::span<std::uint8_t> b, std::uint16_t value) {
  const auto loc = find_tiff_orientation(b);
  if (!loc || loc->value_offset + 2 > b.size()) return false;
  store_u16(b.data() + loc->value_offset, value, loc->little_endian);
  return true;
}

void reset_xmp_orientation(std::span<std::uint8_t> x) {
  static constexpr char kName[] = "tiff:Orientation";
  constexpr std::size_t kLen = sizeof kName - 1;
  for (std::size_t i = 0; i + kLen < x.size(); ++i) {
    if (std::memcmp(x.data() + i, kName, kLen) != 0) continue;
    std::size_t p = i + kLen;
    if (p < x.size() && x[p] == '=') ++p;
    if (p + 2 < x.size() && (x[p] == '"' || x[p] == '\'' || x[p] == '>') && x[p + 1] >= '2' && x[p + 1] <= '8' &&
        !(x[p + 2] >= '0' && x[p + 2] <= '9'))
      x[p + 1] = '1';
  }
}

}  // namespace quorla

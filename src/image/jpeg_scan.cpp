// The JPEG walk: markers and segments by their lengths, the scans' coded data byte by byte.
#include "image/jpeg_scan.h"

#include <cstring>

namespace quorla {

namespace {

bool is_supported_frame(std::uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA; }
// Lossless and hierarchical processes, which libjpeg refuses.
bool is_unsupported_frame(std::uint8_t m) {
  return m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || m == 0xCB || (m >= 0xCD && m <= 0xCF);
}
// Segments with a length that libjpeg reads or skips: tables, restart interval, number of lines,
// application segments and comments.
bool is_plain_segment(std::uint8_t m) {
  return m == 0xC4 || m == 0xCC || m == 0xDB || m == 0xDC || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// Past the coded data that starts at `pos`, to the FF of the next marker; nothing when the bytes
// run out first. FF 00 and the restart markers are data; FF FF is a fill byte before a marker.
bool skip_coded_data(ByteWindow& bytes, std::uint64_t& pos) {
  while (true) {
    const auto w = bytes(pos, 2);
    if (w.size() < 2) return false;
    // A 0xFF in the last byte is looked at again with its successor from the next window.
    const void* hit = std::memchr(w.data(), 0xFF, w.size() - 1);
    if (!hit) {
      pos += w.size() - 1;
      continue;
    }
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - w.data());
    const std::uint8_t next = w[at + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      pos += at + 2;
    } else if (next == 0xFF) {
      pos += at + 1;
    } else {
      pos += at;
      return true;
    }
  }
}

}  // namespace

JpegWalk walk_jpeg(ByteWindow& bytes) {
  using enum JpegWalk::Outcome;
  auto w = bytes(0, 2);
  if (w.size() < 2 || w[0] != 0xFF || w[1] != 0xD8) return {w.size() < 2 ? cut_short : damaged};
  std::uint64_t pos = 2;
  bool frame = false, scanned = false;
  while (true) {
    // The next marker: bytes before it that are not one are passed over, like fill bytes and FF 00.
    std::uint8_t marker = 0;
    while (true) {
      w = bytes(pos, 2);
      if (w.size() < 2) return {cut_short};
      if (w[0] != 0xFF) {
        const void* hit = std::memchr(w.data(), 0xFF, w.size());
        pos += hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - w.data()) : w.size();
        continue;
      }
      if (w[1] == 0xFF) {
        ++pos;
      } else if (w[1] == 0x00) {
        pos += 2;
      } else {
        marker = w[1];
        pos += 2;
        break;
      }
    }
    if (marker == 0xD9) {
      if (!scanned) return {damaged};
      return {whole, pos};
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    const bool sof = is_supported_frame(marker) || is_unsupported_frame(marker);
    const bool sos = marker == 0xDA;
    if (!sof && !sos && !is_plain_segment(marker)) return {damaged};  // a second SOI, reserved markers
    w = bytes(pos, 2);
    if (w.size() < 2) return {cut_short};
    const std::size_t length = std::size_t{w[0]} << 8 | w[1];
    if (length < 2) return {damaged};
    if (sof) {
      if (frame) return {damaged};
      if (is_unsupported_frame(marker)) return {unsupported};
      if (length < 8 || length > 8 + 3 * 255) return {damaged};
      w = bytes(pos, length);
      if (w.size() < length) return {cut_short};
      const std::uint32_t height = std::uint32_t{w[3]} << 8 | w[4], width = std::uint32_t{w[5]} << 8 | w[6];
      const std::size_t components = w[7];
      if (height == 0 || width == 0 || components == 0 || length != 8 + 3 * components) return {damaged};
      if (w[2] != 8) return {unsupported};
      frame = true;
    } else if (sos) {
      if (!frame) return {damaged};
      if (length < 3 || length > 6 + 2 * 4) return {damaged};
      w = bytes(pos, length);
      if (w.size() < length) return {cut_short};
      const std::size_t components = w[2];
      if (components < 1 || components > 4 || length != 6 + 2 * components) return {damaged};
    } else if (bytes(pos + length - 1, 1).empty()) {
      return {cut_short};
    }
    pos += length;
    if (sos) {
      scanned = true;
      if (!skip_coded_data(bytes, pos)) return {cut_short};
    }
  }
}

}  // namespace quorla

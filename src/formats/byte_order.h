// Fixed-size fields in either byte order: TIFF and EXIF name theirs in the header ("II" little,
// "MM" big); JPEG segments, PNG chunks and HEIF boxes are big-endian, vips files little-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace quorla {

inline std::uint16_t load_u16(const std::uint8_t* p, bool little) {
  return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t load_u32(const std::uint8_t* p, bool little) {
  if (little) return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

inline void store_u16(std::uint8_t* p, std::uint16_t v, bool little) {
  p[little ? 0 : 1] = static_cast<std::uint8_t>(v);
  p[little ? 1 : 0] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_u32(std::uint8_t* p, std::uint32_t v, bool little) {
  for (int i = 0; i < 4; ++i) p[little ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v, bool little) {
  std::uint8_t b[2];
  store_u16(b, v, little);
  out.insert(out.end(), b, b + 2);
}

inline void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little) {
  std::uint8_t b[4];
  store_u32(b, v, little);
  out.insert(out.end(), b, b + 4);
}

}  // namespace quorla

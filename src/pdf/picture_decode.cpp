// Reading the headers of a PDF picture's data for what its decoding holds.
#include "pdf/picture_decode.h"

#include <algorithm>
#include <optional>

namespace quorla {

namespace {

constexpr std::uint64_t kDecodeSaturated = std::uint64_t{1} << 62;

std::uint64_t decode_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kDecodeSaturated / b ? kDecodeSaturated : std::min(a * b, kDecodeSaturated);
}
std::uint64_t decode_add(std::uint64_t a, std::uint64_t b) { return std::min(a + std::min(b, kDecodeSaturated), kDecodeSaturated); }

// A bounded big-endian reader over the head of the data.
struct HeadBytes {
  const unsigned char* data;
  std::size_t size;
  bool has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
  std::uint32_t u8(std::size_t at) const { return data[at]; }
  std::uint32_t u16(std::size_t at) const { return (u8(at) << 8) | u8(at + 1); }
  std::uint32_t u32(std::size_t at) const { return (u16(at) << 16) | u16(at + 2); }
};

// The codestream's image: the samples of every component, and the picture's size.
struct CodestreamSize {
  std::uint64_t samples = 0;
  std::uint64_t pixels = 0;
  int components = 0;
};

std::optional<CodestreamSize> codestream_size(const HeadBytes& b, std::size_t at) {
  // SOC, then SIZ first of all.
  if (!b.has(at, 4) || b.u16(at) != 0xFF4F || b.u16(at + 2) != 0xFF51) return std::nullopt;
  const std::size_t s = at + 4;
  if (!b.has(s, 38)) return std::nullopt;
  const std::uint64_t x = b.u32(s + 4), y = b.u32(s + 8), x0 = b.u32(s + 12), y0 = b.u32(s + 16);
  const std::uint32_t comps = b.u16(s + 36);
  if (x <= x0 || y <= y0 || comps == 0) return std::nullopt;
  CodestreamSize out;
  out.pixels = decode_mul(x - x0, y - y0);
  out.components = static_cast<int>(comps);
  for (std::uint32_t i = 0; i < comps; ++i) {
    const std::size_t c = s + 38 + 3 * static_cast<std::size_t>(i);
    std::uint64_t dx = 1, dy = 1;
    if (b.has(c, 3)) dx = std::max<std::uint32_t>(b.u8(c + 1), 1), dy = std::max<std::uint32_t>(b.u8(c + 2), 1);
    // A component's size: its subsampled share of the grid.
    const std::uint64_t w = (x + dx - 1) / dx - (x0 + dx - 1) / dx, h = (y + dy - 1) / dy - (y0 + dy - 1) / dy;
    out.samples = decode_add(out.samples, decode_mul(w, h));
  }
  return out;
}

// A raw codestream, or the one in a JP2 file's contiguous codestream box.
std::optional<CodestreamSize> jpx_size(const HeadBytes& b) {
  if (auto raw = codestream_size(b, 0)) return raw;
  std::size_t at = 0;
  for (int boxes = 0; boxes < 64 && b.has(at, 8); ++boxes) {
    std::uint64_t length = b.u32(at);
    const std::uint32_t type = b.u32(at + 4);
    std::size_t header = 8;
    if (length == 1) {
      if (!b.has(at, 16)) return std::nullopt;
      length = (std::uint64_t{b.u32(at + 8)} << 32) | b.u32(at + 12);
      header = 16;
    }
    if (type == 0x6A703263) return codestream_size(b, at + header);  // 'jp2c'
    if (length == 0 || length < header || length > b.size - at) return std::nullopt;
    at += static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

// Whether a JPEG's decoder keeps every coefficient of the picture: a progressive frame, or a first
// scan that holds fewer components than the frame.
struct JpegFrame {
  std::uint64_t samples = 0;
  bool whole = false;
};

std::optional<JpegFrame> jpeg_frame(const HeadBytes& b) {
  if (!b.has(0, 2) || b.u16(0) != 0xFFD8) return std::nullopt;
  std::size_t at = 2;
  std::optional<JpegFrame> frame;
  int frame_components = 0;
  for (int segments = 0; segments < 4096 && b.has(at, 4); ++segments) {
    if (b.u8(at) != 0xFF) return frame;
    const std::uint32_t marker = b.u8(at + 1);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = b.u16(at + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && b.has(at + 4, 6)) {
      const std::uint64_t h = b.u16(at + 5), w = b.u16(at + 7);
      frame_components = static_cast<int>(b.u8(at + 9));
      JpegFrame f;
      f.samples = decode_mul(decode_mul(w, h), static_cast<std::uint64_t>(std::max(frame_components, 1)));
      f.whole = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      frame = f;
    } else if (marker == 0xDA) {  // the first scan
      if (frame && b.has(at + 4, 1) && static_cast<int>(b.u8(at + 4)) < frame_components) frame->whole = true;
      return frame;
    }
    if (length < 2) return frame;
    at += 2 + length;
  }
  return frame;
}

}  // namespace

std::uint64_t picture_decode_bytes(const PictureData& p) {
  const HeadBytes b{p.head, p.head ? p.head_size : 0};
  const std::uint64_t pixels = decode_mul(p.width, p.height);
  const std::uint64_t comps = static_cast<std::uint64_t>(std::max(p.components, 1));
  const std::uint64_t bits = static_cast<std::uint64_t>(std::clamp(p.bits_per_component, 1, 16));
  const std::uint64_t samples_bytes = decode_mul(decode_mul(pixels, comps), bits) / 8;
  const std::uint64_t row = decode_mul(decode_mul(p.width, comps), 2) * 16;  // a few rows of samples
  if (p.filter == "/JPXDecode") {
    if (auto size = jpx_size(b))
      return decode_add(decode_mul(size->samples, 4), decode_mul(size->pixels, size->components == 1 ? 1 : 4));
    // Not read: the dictionary's size, as an RGB picture with its alpha when its colours are not named.
    const std::uint64_t c = p.components > 0 ? comps : 4;
    return decode_add(decode_mul(decode_mul(pixels, c), 4), decode_mul(pixels, 4));
  }
  if (p.filter == "/JBIG2Decode") return decode_mul(pixels / 8 + 1, 2);
  if (p.filter == "/DCTDecode") {
    if (auto frame = jpeg_frame(b); frame && frame->whole) return decode_add(decode_mul(frame->samples, 2), row);
    return row;
  }
  if (p.filter == "/FlateDecode" || p.filter == "/RunLengthDecode" || p.filter == "/CCITTFaxDecode") return row;
  return decode_add(samples_bytes, row);
}

}  // namespace quorla

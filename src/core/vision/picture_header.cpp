/*
 * Recognises a picture's format from its first bytes and reads its stored width and height,
 * without decoding pixels. read_picture_header matches the signature and hands a Source to the
 * parser for that format; GIF and HEIF come back with the container alone. The parsers fetch small
 * fixed windows through Source, put the fields together with the byte-order helpers, and return
 * either a header or one of the fixed error texts. Nothing is kept between calls.
 */
#include "core/vision/picture_header.h"

#include <array>
#include <cstring>
#include <string_view>

namespace quorla {
namespace {

constexpr const char* kEmpty = "the file is empty";
constexpr const char* kUnknown = "this is not a picture format Quorla can read";
// Used when a window does not fit in the file or the reader returns fewer bytes than asked;
// kDamaged is for bytes that were read but make no sense.
constexpr const char* kShort = "the picture's header is cut short";
constexpr const char* kDamaged = "the picture's header is damaged";

// Every read goes through here: a fixed-size window at an offset, nothing past the file's end.
class Source {
 public:
  Source(const ReadAt& read_at, std::uint64_t size) : read_at_(read_at), size_(size) {}

  std::uint64_t size() const { return size_; }

  template <std::size_t N>
  bool read(std::uint64_t offset, std::array<std::uint8_t, N>& out) const {
    // Subtracting instead of adding keeps a large offset taken from the file from wrapping past
    // the check. With size 100, offset 96 and a window of 8, only 4 bytes remain and the read is
    // refused.
    if (offset > size_ || size_ - offset < N) return false;
    return read_at_(offset, std::span<std::uint8_t>(out)) == N;
  }

 private:
  // Held by reference, so the reader must outlive the Source.
  const ReadAt& read_at_;
  std::uint64_t size_;
};

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before the shift, because a byte of 0x80 or more shifted left by 24 does
  // not fit a signed int. Building values byte by byte also makes the host's byte order and
  // alignment irrelevant.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
std::uint32_t le24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p + 4)) << 32 | le32(p);
}
std::uint64_t be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// Compares as many bytes as magic holds, so the caller must have that many at p.
bool starts(const std::uint8_t* p, std::string_view magic) { return std::memcmp(p, magic.data(), magic.size()) == 0; }

Result<PictureHeader> png_size(const Source& src) {
  std::array<std::uint8_t, 16> ihdr;  // length, "IHDR", width, height
  // Offset 8 is just past the signature, where a PNG must have its IHDR chunk.
  if (!src.read(8, ihdr)) return fail(kShort);
  if (!starts(ihdr.data() + 4, "IHDR")) return fail(kDamaged);
  return PictureHeader{PictureContainer::png, be32(ihdr.data() + 8), be32(ihdr.data() + 12)};
}

// Walks the marker segments up to the first frame header; a scan or the end before it is damage.
Result<PictureHeader> jpeg_size(const Source& src) {
  std::uint64_t at = 2;
  // The limit counts fill bytes too, so a long run of 0xFF cannot keep the walk going through a
  // whole large file.
  for (int segments = 0; segments < 65536; ++segments) {
    std::array<std::uint8_t, 2> marker;
    if (!src.read(at, marker)) return fail(kShort);
    if (marker[0] != 0xFF) return fail(kDamaged);
    if (marker[1] == 0xFF) {  // fill byte
      at += 1;
      continue;
    }
    const std::uint8_t m = marker[1];
    at += 2;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
    if (m == 0xD9 || m == 0xDA) return fail(kDamaged);
    std::array<std::uint8_t, 2> length;
    if (!src.read(at, length)) return fail(kShort);
    const std::uint16_t len = be16(length.data());
    // The length includes its own two bytes, so less than 2 is impossible, and adding it to the
    // position lands on the next marker: a marker at 2 with length 16 puts the next one at 4 + 16
    // = 20.
    if (len < 2) return fail(kDamaged);
    // Frame headers use 0xC0 to 0xCF except three codes in that range: C4 holds Huffman tables, C8
    // is reserved and CC holds arithmetic coding settings.
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      std::array<std::uint8_t, 5> sof;  // precision, height, width
      if (len < 7) return fail(kDamaged);
      if (!src.read(at + 2, sof)) return fail(kShort);
      // The frame header stores height before width, hence the crossed offsets.
      return PictureHeader{PictureContainer::jpeg, be16(sof.data() + 3), be16(sof.data() + 1)};
    }
    at += len;
  }
  return fail(kDamaged);
}

Result<PictureHeader> webp_size(const Source& src) {
  // Thirty bytes reach the end of the last size field in the VP8X and VP8 layouts.
  std::array<std::uint8_t, 30> h;  // RIFF header and the first chunk's start
  if (!src.read(0, h)) return fail(kShort);
  const std::uint8_t* chunk = h.data() + 12;
  if (starts(chunk, "VP8X")) {
    // VP8X stores each side less one in 24 bits: 1919 means 1920.
    return PictureHeader{PictureContainer::webp, le24(h.data() + 24) + 1, le24(h.data() + 27) + 1};
  }
  if (starts(chunk, "VP8L")) {
    if (h[20] != 0x2F) return fail(kDamaged);
    // Both sides, less one, are packed into 14 bits each with width lowest: 640 x 480 is stored as
    // 639 in bits 0 to 13 and 479 in bits 14 to 27.
    const std::uint32_t bits = le32(h.data() + 21);
    return PictureHeader{PictureContainer::webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (starts(chunk, "VP8 ")) {
    if (h[23] != 0x9D || h[24] != 0x01 || h[25] != 0x2A) return fail(kDamaged);
    // The top two bits of each field are a scaling hint and are masked off. Unlike the other two
    // layouts, the size is stored as it is.
    return PictureHeader{PictureContainer::webp, static_cast<std::uint32_t>(le16(h.data() + 26) & 0x3FFF),
                         static_cast<std::uint32_t>(le16(h.data() + 28) & 0x3FFF)};
  }
  return fail(kDamaged);
}

// The first directory's ImageWidth (256) and ImageLength (257), classic or BigTIFF.
Result<PictureHeader> tiff_size(const Source& src) {
  std::array<std::uint8_t, 16> h;
  std::array<std::uint8_t, 8> small;
  if (!src.read(0, small)) return fail(kShort);
  // The signature was matched already, so anything but "I" means big-endian.
  const bool le = small[0] == 'I';
  auto u16 = [le](const std::uint8_t* p) { return le ? le16(p) : be16(p); };
  auto u32 = [le](const std::uint8_t* p) { return le ? le32(p) : be32(p); };
  auto u64 = [le](const std::uint8_t* p) { return le ? le64(p) : be64(p); };

  const bool big = u16(small.data() + 2) == 43;
  std::uint64_t ifd;
  if (big) {
    if (!src.read(0, h)) return fail(kShort);
    // BigTIFF states the width of its offsets here, and 8 is the only value it defines.
    if (u16(h.data() + 4) != 8) return fail(kDamaged);
    ifd = u64(h.data() + 8);
  } else {
    ifd = u32(small.data() + 4);
  }
  std::uint64_t count;
  if (big) {
    std::array<std::uint8_t, 8> n;
    if (!src.read(ifd, n)) return fail(kShort);
    count = u64(n.data());
  } else {
    std::array<std::uint8_t, 2> n;
    if (!src.read(ifd, n)) return fail(kShort);
    count = u16(n.data());
  }
  // The limit bounds the entry loop, since a BigTIFF count is a 64-bit number from the file.
  if (count == 0 || count > 4096) return fail(kDamaged);
  // A classic entry is tag 2, type 2, count 4 and value 4 bytes; BigTIFF widens the last two to 8
  // each. That makes 12 or 20 bytes, with the value at 8 or 12.
  const std::uint64_t entry_size = big ? 20 : 12;
  const std::uint64_t first = ifd + (big ? 8 : 2);
  std::uint32_t width = 0, height = 0;
  bool have_w = false, have_h = false;
  for (std::uint64_t i = 0; i < count && !(have_w && have_h); ++i) {
    std::array<std::uint8_t, 20> e;
    std::array<std::uint8_t, 12> e12;
    const std::uint8_t* p;
    if (big) {
      if (!src.read(first + i * entry_size, e)) return fail(kShort);
      p = e.data();
    } else {
      if (!src.read(first + i * entry_size, e12)) return fail(kShort);
      p = e12.data();
    }
    const std::uint16_t tag = u16(p), type = u16(p + 2);
    if (tag != 256 && tag != 257) continue;
    const std::uint8_t* value = p + (big ? 12 : 8);
    std::uint64_t v;
    // Types 3, 4 and 16 are 16, 32 and 64-bit unsigned integers. A short value sits at the start
    // of its field in either byte order, so it is read from the same address as a long one.
    if (type == 3) v = u16(value);
    else if (type == 4) v = u32(value);
    else if (type == 16 && big) v = u64(value);
    else return fail(kDamaged);
    // Only a 64-bit value can exceed this; without the check the cast below would cut it to a
    // wrong size.
    if (v > 0xFFFFFFFFu) return fail(kDamaged);
    if (tag == 256) width = static_cast<std::uint32_t>(v), have_w = true;
    else height = static_cast<std::uint32_t>(v), have_h = true;
  }
  if (!have_w || !have_h) return fail(kDamaged);
  return PictureHeader{PictureContainer::tiff, width, height};
}

Result<PictureHeader> bmp_size(const Source& src) {
  std::array<std::uint8_t, 26> h;
  // A file of 22 to 25 bytes can still hold the old 12-byte header's 16-bit width and height,
  // which end at byte 22, so it gets a second try with a smaller window.
  if (!src.read(0, h)) {
    std::array<std::uint8_t, 22> core;
    if (!src.read(0, core) || le32(core.data() + 14) != 12) return fail(kShort);
    return PictureHeader{PictureContainer::bmp, le16(core.data() + 18), le16(core.data() + 20)};
  }
  const std::uint32_t dib = le32(h.data() + 14);
  if (dib == 12) return PictureHeader{PictureContainer::bmp, le16(h.data() + 18), le16(h.data() + 20)};
  if (dib < 40) return fail(kDamaged);
  const auto w = static_cast<std::int32_t>(le32(h.data() + 18));
  const auto hgt = static_cast<std::int32_t>(le32(h.data() + 22));  // negative: rows stored top-down
  // INT32_MIN is refused because it has no positive counterpart and negating it would overflow.
  // Other negative heights are turned round: -600 becomes 600.
  if (w < 0 || hgt == INT32_MIN) return fail(kDamaged);
  return PictureHeader{PictureContainer::bmp, static_cast<std::uint32_t>(w),
                       static_cast<std::uint32_t>(hgt < 0 ? -hgt : hgt)};
}

bool is_heif_brand(const std::uint8_t* b) {
  static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm",
                                                 "hevs", "mif1", "msf1", "avif", "avis", "mif2"};
  for (auto brand : kBrands)
    if (starts(b, brand)) return true;
  return false;
}

// An ISO media file whose major or a compatible brand names a HEIF image.
bool is_heif(const Source& src) {
  std::array<std::uint8_t, 12> h;
  if (!src.read(0, h) || !starts(h.data() + 4, "ftyp")) return false;
  if (is_heif_brand(h.data() + 8)) return true;
  const std::uint32_t box = be32(h.data());
  // Compatible brands start at 16, after the box size, "ftyp", the major brand and its version. A
  // box size of 24 gives brands at 16 and 20. At most 64 are looked at, however large the box
  // claims to be.
  for (std::uint64_t at = 16; at + 4 <= box && at < 16 + 4 * 64; at += 4) {
    std::array<std::uint8_t, 4> brand;
    if (!src.read(at, brand)) return false;
    if (is_heif_brand(brand.data())) return true;
  }
  return false;
}

}  // namespace

Result<PictureHeader> read_picture_header(const ReadAt& read_at, std::uint64_t file_size) {
  if (file_size == 0) return fail(kEmpty);
  Source src(read_at, file_size);
  std::array<std::uint8_t, 12> head{};
  // This read bypasses Source because a short result is fine here: a file may be under 12 bytes,
  // and each test below checks got before it compares.
  const std::size_t got = read_at(0, std::span<std::uint8_t>(head).first(std::min<std::uint64_t>(12, file_size)));
  const std::uint8_t* h = head.data();
  if (got >= 8 && starts(h, "\x89PNG\r\n\x1a\n")) return png_size(src);
  if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return jpeg_size(src);
  if (got >= 12 && starts(h, "RIFF") && starts(h + 8, "WEBP")) return webp_size(src);
  // The lengths are given because the signatures contain a zero byte, at which a plain literal
  // would end: "MM\0*" would shrink to "MM" and match far too much.
  if (got >= 4 && (starts(h, std::string_view("II*\0", 4)) || starts(h, std::string_view("MM\0*", 4)) ||
                   starts(h, std::string_view("II+\0", 4)) || starts(h, std::string_view("MM\0+", 4)))) {
    return tiff_size(src);
  }
  if (got >= 2 && starts(h, "BM")) return bmp_size(src);
  if (got >= 6 && (starts(h, "GIF87a") || starts(h, "GIF89a"))) return PictureHeader{PictureContainer::gif};
  // Tried last because it reads the file again for its brands.
  if (is_heif(src)) return PictureHeader{PictureContainer::heif};
  return fail(kUnknown);
}

bool decoded_in_process(PictureContainer container) {
  // Exactly the two containers that read_picture_header returns without a size give false; a
  // container added later counts as true unless it is listed here.
  return container != PictureContainer::heif && container != PictureContainer::gif;
}

}  // namespace quorla

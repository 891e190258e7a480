// The BMP writer: vips writes no BMP, so an 8-bit three-band intermediate is streamed into an
// uncompressed 24-bit bottom-up bitmap, one row at a time, whatever the picture's size.
#include "image/bmp.h"

#include <algorithm>
#include <bit>
#include <fcntl.h>
#include <fmt/format.h>

#include "base/file_io.h"
#include "formats/span_reader.h"
#include "image/vfile.h"

namespace quorla {

namespace {

// Writes and reads BMP files with explicit byte offsets instead of packed structs. For writing,
// the intermediate's format is checked, the header is built, and then rows are copied from the
// last to the first, so memory holds one row plus the writer's buffer. Reading covers only
// pictures whose channels are described by bit masks: one function looks at the headers for an
// alpha mask, the other decodes the whole picture to top-down 8-bit samples. Both apply the same
// offsets, so a change to one mask rule belongs in both.
std::string bmp_error(const std::string& detail) { return "Could not make the BMP file.\n" + detail; }

}  // namespace

// Adding 3 before the integer division rounds up: 5 pixels are 15 bytes, and 18 / 4 * 4 gives 16;
// 4 pixels stay at 12.
std::uint64_t bmp_row_size(std::uint64_t width) { return (width * 3 + 3) / 4 * 4; }

Result<std::array<std::uint8_t, kBmpHeaderSize>> make_bmp_header(std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kSignedLimit = 1ull << 31;
  // With both sides below 2^31 the product below stays under 2^64, so the later size test sees a
  // true value and not a wrapped one.
  if (width < 1 || height < 1 || width >= kSignedLimit || height >= kSignedLimit)
    return fail("This image is too large for a BMP file.");
  const std::uint64_t image_size = bmp_row_size(width) * height;
  if (image_size > 0xFFFFFFFFull - kBmpHeaderSize) return fail("This image is too large for a BMP file.");
  // Fields not patched below stay zero, among them the compression field at 30, which marks plain
  // uncompressed pixels.
  std::array<std::uint8_t, kBmpHeaderSize> h{};
  h[0] = 'B';
  h[1] = 'M';
  patch_u32(h, 2, std::uint32_t(kBmpHeaderSize + image_size), ByteOrder::little);
  patch_u32(h, 10, kBmpHeaderSize, ByteOrder::little);
  patch_u32(h, 14, 40, ByteOrder::little);
  patch_u32(h, 18, std::uint32_t(width), ByteOrder::little);
  // A positive height means that the bottom row is stored first; write_bmp_file has to keep to
  // that order.
  patch_u32(h, 22, std::uint32_t(height), ByteOrder::little);
  patch_u16(h, 26, 1, ByteOrder::little);
  patch_u16(h, 28, 24, ByteOrder::little);
  patch_u32(h, 34, std::uint32_t(image_size), ByteOrder::little);
  patch_u32(h, 38, 2835, ByteOrder::little);
  patch_u32(h, 42, 2835, ByteOrder::little);
  return h;
}

Status write_bmp_file(const std::filesystem::path& vfile, const std::filesystem::path& output) {
  auto info = read_vfile_info(vfile);
  if (!info) return info.take_error();
  if (info->band_format != 0 || info->bands != 3)
    return fail(bmp_error(fmt::format("expected 8-bit RGB, got format {} bands {}", info->band_format, info->bands)));
  // Built before the output is opened, because O_TRUNC would empty an existing file even for a
  // picture that is then refused.
  auto header = make_bmp_header(info->width, info->height);
  if (!header) return header.take_error();

  auto in = open_fd(vfile, O_RDONLY);
  if (!in) return fail(bmp_error(in.error()));
  auto out = open_fd(output, O_WRONLY | O_CREAT | O_TRUNC);
  if (!out) return fail(bmp_error(out.error()));
  BufferedWriter writer(out->get());
  if (auto w = writer.write(header->data(), header->size()); !w) return fail(bmp_error(w.error()));

  const std::uint64_t row_bytes = std::uint64_t(info->width) * 3;
  // Between 0 and 3 bytes, so the three zeros below are always enough: a width of 5 needs 1, a
  // width of 4 none.
  const std::uint64_t padding = bmp_row_size(info->width) - row_bytes;
  static constexpr std::uint8_t kZeros[3] = {0, 0, 0};
  std::vector<std::uint8_t> row(row_bytes);
  // The test comes before the decrement takes effect in the body, so y runs from height - 1 down
  // to 0 without an unsigned wrap.
  for (std::uint64_t y = info->height; y-- > 0;) {
    if (auto r = read_exact_at(in->get(), kVFileHeaderSize + y * row_bytes, row.data(), row.size()); !r)
      return fail(bmp_error(r.error()));
    // BMP stores blue, green, red. The row length is a multiple of 3, so x + 2 stays inside the
    // row.
    for (std::size_t x = 0; x < row.size(); x += 3) std::swap(row[x], row[x + 2]);
    if (auto w = writer.write(row.data(), row.size()); !w) return fail(bmp_error(w.error()));
    if (auto w = writer.write(kZeros, padding); !w) return fail(bmp_error(w.error()));
  }
  // Bytes still in the buffer are written here, and a failure to write them must fail the whole
  // call.
  if (auto f = writer.flush(); !f) return fail(bmp_error(f.error()));
  return {};
}

bool bmp_declares_alpha(std::span<const std::uint8_t> head) {
  // The size test has to come first: the last read below takes bytes 66 to 69, so 70 bytes are
  // needed.
  if (head.size() < kBmpAlphaHeadSize || head[0] != 'B' || head[1] != 'M') return false;
  auto u16 = [&](std::size_t at) { return std::uint32_t(head[at]) | std::uint32_t(head[at + 1]) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  constexpr std::uint32_t kBitFields = 3, kAlphaBitFields = 6;
  const std::uint32_t header_size = u32(14), bits = u16(28), compression = u32(30);
  if (bits != 16 && bits != 32) return false;
  if (compression != kBitFields && compression != kAlphaBitFields) return false;
  // The info header starts at 14, so 56 bytes of it reach past the mask at 66. A 40-byte header
  // ends at 54, and the four masks behind it put alpha at the same place.
  if (header_size < 56 && !(header_size == 40 && compression == kAlphaBitFields)) return false;
  return u32(66) != 0;  // the alpha mask, after those of red, green and blue
}

Result<PixelImage> read_bitfield_bmp(std::span<const std::uint8_t> file) {
  if (file.size() < kBmpAlphaHeadSize || file[0] != 'B' || file[1] != 'M') return fail("not a bit-field picture");
  auto u16 = [&](std::size_t at) { return std::uint32_t(file[at]) | std::uint32_t(file[at + 1]) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  constexpr std::uint32_t kBitFields = 3, kAlphaBitFields = 6;
  const std::uint32_t offset = u32(10), header_size = u32(14), bits = u16(28), compression = u32(30);
  // Signed on purpose: a negative height marks rows stored from the top down.
  const auto width = static_cast<std::int32_t>(u32(18)), height = static_cast<std::int32_t>(u32(22));
  if (header_size < 40 || (bits != 16 && bits != 32) || (compression != kBitFields && compression != kAlphaBitFields))
    return fail("not a bit-field picture");
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
    return fail("its size is not a picture's");
  // The masks of red, green and blue follow the 40 bytes of the info header, in it or after it;
  // the alpha mask too where the header holds one or the compression says so.
  std::array<std::uint32_t, 4> masks = {u32(54), u32(58), u32(62),
                                        header_size >= 56 || compression == kAlphaBitFields ? u32(66) : 0u};
  // A 16-bit pixel has no higher bits; leaving them in a mask would inflate the channel's maximum
  // and darken its samples.
  if (bits == 16)
    for (auto& m : masks) m &= 0xFFFF;
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t(height) : height);
  // Rows are padded to 32 bits: 3 pixels of 16 bits give (48 + 31) / 32 * 4 = 8 bytes. The width
  // is positive, so the division below never meets a zero.
  const std::uint64_t row_size = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // The offset is tested before it is subtracted, and dividing the remaining bytes avoids a
  // product of rows and row size that could overflow.
  if (offset > file.size() || (file.size() - offset) / row_size < rows) return fail("its rows are cut short");
  const std::uint64_t bands = masks[3] ? 4 : 3;
  PixelImage image = new_pixel_image(static_cast<std::uint64_t>(width), rows, bands, false);
  std::array<int, 4> shift{};
  std::array<std::uint32_t, 4> top{};
  for (std::size_t c = 0; c < 4; ++c) {
    // An empty mask would give a shift of 32, which is undefined for a 32-bit value, so it gets 0.
    // For a red mask of 0xF800 the shift is 11 and the maximum 31.
    shift[c] = masks[c] ? std::countr_zero(masks[c]) : 0;
    top[c] = masks[c] >> shift[c];
  }
  const std::size_t step = bits / 8;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint64_t stored = height < 0 ? y : rows - 1 - y;
    const std::uint8_t* row = file.data() + offset + stored * row_size;
    std::uint8_t* out = image.pixels.data() + y * static_cast<std::uint64_t>(width) * bands;
    for (std::int32_t x = 0; x < width; ++x, row += step) {
      const std::uint32_t v = bits == 16 ? std::uint32_t(row[0]) | std::uint32_t(row[1]) << 8
                                         : std::uint32_t(row[0]) | std::uint32_t(row[1]) << 8 |
                                               std::uint32_t(row[2]) << 16 | std::uint32_t(row[3]) << 24;
      for (std::size_t c = 0; c < bands; ++c) {
        // Samples are 64-bit so that multiplying by 255 cannot overflow with wide masks. Adding
        // half the maximum rounds to nearest: 16 of 31 becomes (4080 + 15) / 31 = 132.
        const std::uint64_t sample = top[c] ? ((v & masks[c]) >> shift[c]) : 0;
        *out++ = top[c] ? static_cast<std::uint8_t>((sample * 255 + top[c] / 2) / top[c]) : 0;
      }
    }
  }
  return image;
}

}  // namespace quorla

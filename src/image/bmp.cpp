// The BMP writer: vips writes no BMP, so an 8-bit three-band intermediate is streamed into an
// uncompressed 24-bit bottom-up bitmap, one row at a time, whatever the picture's size.
#include "image/bmp.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>

#include "base/file_io.h"
#include "formats/span_reader.h"
#include "image/vfile.h"

namespace quorla {

namespace {

std::string bmp_error(const std::string& detail) { return "Could not make the BMP file.\n" + detail; }

}  // namespace

std::uint64_t bmp_row_size(std::uint64_t width) { return (width * 3 + 3) / 4 * 4; }

Result<std::array<std::uint8_t, kBmpHeaderSize>> make_bmp_header(std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kSignedLimit = 1ull << 31;
  if (width < 1 || height < 1 || width >= kSignedLimit || height >= kSignedLimit)
    return fail("This image is too large for a BMP file.");
  const std::uint64_t image_size = bmp_row_size(width) * height;
  if (image_size > 0xFFFFFFFFull - kBmpHeaderSize) return fail("This image is too large for a BMP file.");
  std::array<std::uint8_t, kBmpHeaderSize> h{};
  h[0] = 'B';
  h[1] = 'M';
  patch_u32(h, 2, std::uint32_t(kBmpHeaderSize + image_size), ByteOrder::little);
  patch_u32(h, 10, kBmpHeaderSize, ByteOrder::little);
  patch_u32(h, 14, 40, ByteOrder::little);
  patch_u32(h, 18, std::uint32_t(width), ByteOrder::little);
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
  auto header = make_bmp_header(info->width, info->height);
  if (!header) return header.take_error();

  auto in = open_fd(vfile, O_RDONLY);
  if (!in) return fail(bmp_error(in.error()));
  auto out = open_fd(output, O_WRONLY | O_CREAT | O_TRUNC);
  if (!out) return fail(bmp_error(out.error()));
  BufferedWriter writer(out->get());
  if (auto w = writer.write(header->data(), header->size()); !w) return fail(bmp_error(w.error()));

  const std::uint64_t row_bytes = std::uint64_t(info->width) * 3;
  const std::uint64_t padding = bmp_row_size(info->width) - row_bytes;
  static constexpr std::uint8_t kZeros[3] = {0, 0, 0};
  std::vector<std::uint8_t> row(row_bytes);
  for (std::uint64_t y = info->height; y-- > 0;) {
    if (auto r = read_exact_at(in->get(), kVFileHeaderSize + y * row_bytes, row.data(), row.size()); !r)
      return fail(bmp_error(r.error()));
    for (std::size_t x = 0; x < row.size(); x += 3) std::swap(row[x], row[x + 2]);
    if (auto w = writer.write(row.data(), row.size()); !w) return fail(bmp_error(w.error()));
    if (auto w = writer.write(kZeros, padding); !w) return fail(bmp_error(w.error()));
  }
  if (auto f = writer.flush(); !f) return fail(bmp_error(f.error()));
  return {};
}

}  // namespace quorla

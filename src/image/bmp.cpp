// The BMP writer: vips writes no BMP, so an 8-bit three-band intermediate is streamed into an
// uncompressed 24-bit bottom-up bitmap, one row at a time, whatever the picture's size.
#include "image/bmp.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>

#include "image/file_io.h"
#include "image/vfile.h"

namespace quorla {

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;

void put_le(std::array<std::uint8_t, kBmpHeaderSize>& h, std::size_t at, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) h[at + i] = std::uint8_t(v >> (8 * i));
}

std::string bmp_error(const std::string& detail) { return "Could not make the BMP file.\n" + detail; }

// Collects the output and writes it in large pieces.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  Status write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const std::size_t n = std::min(size, kBufferSize - buffer_.size());
      buffer_.insert(buffer_.end(), data, data + n);
      data += n;
      size -= n;
      if (buffer_.size() == kBufferSize)
        if (auto flushed = flush(); !flushed) return flushed;
    }
    return {};
  }
  Status flush() {
    auto written = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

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
  put_le(h, 2, std::uint32_t(kBmpHeaderSize + image_size), 4);
  put_le(h, 10, kBmpHeaderSize, 4);
  put_le(h, 14, 40, 4);
  put_le(h, 18, std::uint32_t(width), 4);
  put_le(h, 22, std::uint32_t(height), 4);
  put_le(h, 26, 1, 2);
  put_le(h, 28, 24, 2);
  put_le(h, 34, std::uint32_t(image_size), 4);
  put_le(h, 38, 2835, 4);
  put_le(h, 42, 2835, 4);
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

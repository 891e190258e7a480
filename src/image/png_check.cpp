// Reading a PNG's chunks and unpacking its data stream to see that the picture is whole.
#include "image/png_check.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

namespace quorla {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLargestChunk = 0x7FFFFFFF;
constexpr const char* kCutShort = "its picture data is cut short";
constexpr const char* kDamaged = "its picture data is damaged";
constexpr std::uint64_t kSlack = 65536;

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool read_exactly(const PngByteReader& read, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const std::size_t got = read(out, size);
    if (got == 0) return false;
    out += got;
    size -= got;
  }
  return true;
}

// The bytes of the unpacked data stream: each row of each interlace pass with its filter byte.
std::uint64_t data_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel, bool interlaced) {
  auto rows = [&](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * bits_per_pixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPass) {
    const std::uint64_t w = width > std::uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t h = height > std::uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(w, h);
  }
  return total;
}

std::optional<std::uint32_t> bits_per_pixel(std::uint8_t depth, std::uint8_t colour) {
  int samples = 0;
  switch (colour) {
    case 0: samples = 1; break;
    case 2: samples = 3; break;
    case 3: samples = 1; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: return std::nullopt;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
  return std::uint32_t(samples) * depth;
}

struct Inflater {
  z_stream z{};
  bool started = false;
  bool ended = false;
  std::uint64_t produced = 0;
  std::array<std::uint8_t, 16384> out{};
  ~Inflater() {
    if (started) inflateEnd(&z);
  }
  // False when the stream is damaged. It is unpacked up to its end, where its checksum is, unless
  // it holds more than a little past what the picture needs (which libpng ignores).
  bool feed(const std::uint8_t* data, std::size_t size, std::uint64_t wanted) {
    wanted += kSlack;
    if (ended || produced >= wanted) return true;
    if (!started) {
      if (inflateInit(&z) != Z_OK) return true;
      started = true;
    }
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    while (z.avail_in > 0 && produced < wanted) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      produced += out.size() - z.avail_out;
      if (r == Z_STREAM_END) {
        ended = true;
        return true;
      }
      if (r != Z_OK && r != Z_BUF_ERROR) return false;
      if (r == Z_BUF_ERROR && z.avail_out != 0) break;
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> png_data_fault(const PngByteReader& read) {
  std::array<std::uint8_t, 8> signature{};
  if (!read_exactly(read, signature.data(), signature.size()) || signature != kSignature) return std::nullopt;
  std::uint64_t wanted = 0;
  bool header = false, in_data = false, data_done = false;
  Inflater inflater;
  std::array<std::uint8_t, 8> head{};
  std::array<std::uint8_t, 65536> block{};
  while (true) {
    // The picture's data stream has ended whole: what follows (junk, a cut chunk, no IEND) is past
    // what libpng decodes, and vips and browsers show such a file.
    if (header && inflater.ended && inflater.produced >= wanted) break;
    if (!read_exactly(read, head.data(), head.size())) break;
    const std::uint32_t length = big_endian(head.data());
    if (length > kLargestChunk) return kDamaged;
    const bool idat = std::memcmp(head.data() + 4, "IDAT", 4) == 0;
    const bool ihdr = std::memcmp(head.data() + 4, "IHDR", 4) == 0;
    if (!idat && in_data) data_done = true;
    if (idat && data_done) break;  // a second run of data chunks: libpng stops reading before it
    in_data = idat;
    std::uint32_t crc = crc32(0, head.data() + 4, 4);
    std::array<std::uint8_t, 13> ihdr_bytes{};
    std::uint32_t left = length;
    while (left > 0) {
      const std::size_t n = std::min<std::size_t>(left, block.size());
      if (!read_exactly(read, block.data(), n)) {
        if (idat || (header && inflater.produced < wanted)) return kCutShort;
        return std::nullopt;
      }
      crc = crc32(crc, block.data(), static_cast<uInt>(n));
      if (ihdr && length == 13) std::memcpy(ihdr_bytes.data(), block.data(), 13);
      if (idat && header && !inflater.feed(block.data(), n, wanted)) return kDamaged;
      left -= static_cast<std::uint32_t>(n);
    }
    std::array<std::uint8_t, 4> stored{};
    if (!read_exactly(read, stored.data(), stored.size())) {
      if (idat) return kCutShort;
      break;
    }
    if (idat && big_endian(stored.data()) != crc) return kDamaged;
    if (ihdr && !header) {
      if (length != 13) return std::nullopt;
      const auto bpp = bits_per_pixel(ihdr_bytes[8], ihdr_bytes[9]);
      if (!bpp) return std::nullopt;  // vips tells what is wrong with the header
      wanted = data_bytes(big_endian(ihdr_bytes.data()), big_endian(ihdr_bytes.data() + 4), *bpp, ihdr_bytes[12] == 1);
      header = true;
    }
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) break;
  }
  if (!header || inflater.produced >= wanted + kSlack) return std::nullopt;
  if (inflater.produced < wanted || !inflater.ended) return kCutShort;
  return std::nullopt;
}

std::optional<std::string> png_data_fault(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  return png_data_fault([&](std::uint8_t* out, std::size_t size) {
    const std::size_t n = std::min(size, bytes.size() - at);
    std::memcpy(out, bytes.data() + at, n);
    at += n;
    return n;
  });
}

std::optional<std::string> png_file_fault(const std::filesystem::path& path) {
  // Non-blocking, so that a fifo under a picture's name is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_it{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return png_data_fault([&](std::uint8_t* out, std::size_t size) -> std::size_t {
    while (true) {
      const ssize_t n = ::read(fd, out, size);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  });
}

}  // namespace quorla

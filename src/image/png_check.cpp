// Reading a PNG's chunks and unpacking its data stream to see that the picture is whole.
#include "image/png_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/budgets.h"

namespace quorla {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kLargestChunk = 0x7FFFFFFF;
constexpr const char* kCutShort = "its picture data is cut short";
constexpr const char* kDamaged = "its picture data is damaged";
constexpr const char* kBadHeader = "its header is damaged";
constexpr const char* kTooLarge = "its picture is too large to read";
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

// The rows of the unpacked data stream, each with its filter byte: one run of rows, or the seven
// passes of an interlaced picture (empty passes left out), as (bytes of a row, rows).
std::vector<std::pair<std::uint64_t, std::uint64_t>> stream_rows(std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t bits_per_pixel, bool interlaced) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  auto add = [&](std::uint64_t w, std::uint64_t h) {
    if (w != 0 && h != 0) runs.emplace_back(1 + (w * bits_per_pixel + 7) / 8, h);
  };
  if (!interlaced) {
    add(width, height);
    return runs;
  }
  static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& p : kPass) {
    const std::uint64_t w = width > std::uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t h = height > std::uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
    add(w, h);
  }
  return runs;
}

// The filter byte at the start of every row: libpng refuses a type above 4, and vips then leaves
// the picture black or fails, differently from run to run.
class RowStarts {
 public:
  void set(std::vector<std::pair<std::uint64_t, std::uint64_t>> runs) { runs_ = std::move(runs); }
  // Saturating: a crafted header may declare more than 64 bits count.
  std::uint64_t total() const {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    std::uint64_t bytes = 0;
    for (const auto& [row, rows] : runs_) {
      if (row > kMax / rows || row * rows > kMax - bytes) return kMax;
      bytes += row * rows;
    }
    return bytes;
  }
  // False when a row that starts in the unpacked bytes [at, at + size) has an unknown filter type.
  bool check(const std::uint8_t* bytes, std::uint64_t at, std::size_t size) {
    while (run_ < runs_.size() && next_ < at + size) {
      if (bytes[next_ - at] > 4) return false;
      next_ += runs_[run_].first;
      if (++row_ == runs_[run_].second) {
        row_ = 0;
        ++run_;
      }
    }
    return true;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
  std::size_t run_ = 0;
  std::uint64_t row_ = 0, next_ = 0;
};

// Four ASCII letters, as libpng wants every chunk type.
bool is_chunk_type(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i)
    if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
  return true;
}

// A chunk a decoder must understand: its first letter is upper case.
bool is_critical(const std::uint8_t* type) { return type[0] >= 'A' && type[0] <= 'Z'; }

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
  // Colour samples come in 8 or 16 bits, palette indices in at most 8.
  if ((colour == 2 || colour == 4 || colour == 6) && depth < 8) return std::nullopt;
  if (colour == 3 && depth == 16) return std::nullopt;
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
  bool feed(const std::uint8_t* data, std::size_t size, std::uint64_t wanted, RowStarts& rows) {
    wanted = wanted > ~std::uint64_t{0} - kSlack ? ~std::uint64_t{0} : wanted + kSlack;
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
      const std::size_t got = out.size() - z.avail_out;
      if (!rows.check(out.data(), produced, got)) return false;
      produced += got;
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
  bool header = false, in_data = false, data_done = false, palette = false, palette_needed = false;
  Inflater inflater;
  RowStarts rows;
  std::array<std::uint8_t, 8> head{};
  std::array<std::uint8_t, 65536> block{};
  while (true) {
    // The picture's data stream has ended whole: what follows (junk, a cut chunk, no IEND) is past
    // what libpng decodes, and vips and browsers show such a file.
    if (header && inflater.ended && inflater.produced >= wanted) break;
    if (!read_exactly(read, head.data(), head.size())) break;
    const std::uint32_t length = big_endian(head.data());
    if (length > kLargestChunk) return kDamaged;
    const std::uint8_t* type = head.data() + 4;
    if (!is_chunk_type(type)) return kDamaged;
    const bool idat = std::memcmp(type, "IDAT", 4) == 0;
    const bool ihdr = std::memcmp(type, "IHDR", 4) == 0;
    const bool plte = std::memcmp(type, "PLTE", 4) == 0;
    const bool iend = std::memcmp(type, "IEND", 4) == 0;
    // libpng refuses these before the picture data: they are never past it here.
    if (!header && !ihdr) return kBadHeader;
    if (header && ihdr) return kDamaged;
    if (is_critical(type) && !idat && !ihdr && !plte && !iend) return kDamaged;
    if (idat && !in_data && palette_needed && !palette) return kDamaged;
    if (plte && palette_needed && (length == 0 || length % 3 != 0 || length > 3 * 256)) return kDamaged;
    if (!idat && in_data) data_done = true;
    if (idat && data_done) break;  // a second run of data chunks: libpng stops reading before it
    in_data = idat;
    std::uint32_t crc = crc32(0, type, 4);
    std::array<std::uint8_t, 13> ihdr_bytes{};
    if (ihdr && length != 13) return kBadHeader;
    std::uint32_t left = length;
    while (left > 0) {
      const std::size_t n = std::min<std::size_t>(left, block.size());
      if (!read_exactly(read, block.data(), n)) {
        if (ihdr || idat || (header && inflater.produced < wanted)) return kCutShort;
        return std::nullopt;
      }
      crc = crc32(crc, block.data(), static_cast<uInt>(n));
      if (ihdr) std::memcpy(ihdr_bytes.data(), block.data(), 13);
      if (idat && !inflater.feed(block.data(), n, wanted, rows)) return kDamaged;
      left -= static_cast<std::uint32_t>(n);
    }
    std::array<std::uint8_t, 4> stored{};
    if (!read_exactly(read, stored.data(), stored.size())) {
      if (ihdr || idat) return kCutShort;
      break;
    }
    // A critical chunk's checksum counts; an ancillary one's does not (libpng drops the chunk).
    if (big_endian(stored.data()) != crc) {
      if (ihdr) return kBadHeader;
      if (idat || plte) return kDamaged;
    }
    if (ihdr) {
      const std::uint32_t width = big_endian(ihdr_bytes.data()), height = big_endian(ihdr_bytes.data() + 4);
      const auto bpp = bits_per_pixel(ihdr_bytes[8], ihdr_bytes[9]);
      if (!bpp || width == 0 || height == 0 || width > kLargestChunk || height > kLargestChunk || ihdr_bytes[10] != 0 ||
          ihdr_bytes[11] != 0 || ihdr_bytes[12] > 1)
        return kBadHeader;
      rows.set(stream_rows(width, height, *bpp, ihdr_bytes[12] == 1));
      wanted = rows.total();
      // Counted before a byte is unpacked: a picture past the budget is refused on every road, as
      // the roads that decode it cannot hold it (and what is not checked is not copied either).
      if (wanted > kPictureCheckPngBytes) return std::string(kTooLarge) + " (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
      palette_needed = ihdr_bytes[9] == 3;
      header = true;
    }
    if (plte) palette = true;
    if (iend) break;
  }
  if (!header) return kCutShort;
  if (wanted <= ~std::uint64_t{0} - kSlack && inflater.produced >= wanted + kSlack) return std::nullopt;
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

}  // namespace quorla

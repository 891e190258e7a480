// The two byte sources of the TIFF metadata rewrite.
#include "image/byte_source.h"

#include "base/file_io.h"

namespace quorla {

// Both sources hand out a fresh copy that the caller owns, and answer nullopt for a range they
// cannot fill.
std::optional<std::vector<std::uint8_t>> MemoryByteSource::read_range(std::uint64_t offset, std::size_t length) {
  std::uint64_t end;
  // Without the overflow check, offset 2^64 - 1 with length 2 would wrap to an end of 1 and could
  // pass the size test.
  if (__builtin_add_overflow(offset, std::uint64_t(length), &end) || end > bytes_.size()) return std::nullopt;
  return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                   bytes_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::optional<std::vector<std::uint8_t>> FileByteSource::read_range(std::uint64_t offset, std::size_t length) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  std::vector<std::uint8_t> out(length, 0);
  if (!read_exact_at(fd_, offset, out.data(), out.size())) return std::nullopt;
  return out;
}

}  // namespace quorla

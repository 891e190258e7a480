// Read access to a TIFF structure that metadata is copied from: an EXIF block in memory, or a
// TIFF file on disk. Each gives exactly the bytes asked for, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/borrowed.h"

namespace quorla {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::optional<std::vector<std::uint8_t>> read_range(std::uint64_t offset, std::size_t length) = 0;
};

// Borrows the bytes for its own life.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <OwningTemporary T>
  explicit MemoryByteSource(T&&) = delete;
  std::optional<std::vector<std::uint8_t>> read_range(std::uint64_t offset, std::size_t length) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Borrows an open, readable descriptor; one rewrite at a time reads through it.
class FileByteSource final : public ByteSource {
 public:
  explicit FileByteSource(int fd) : fd_(fd) {}
  std::optional<std::vector<std::uint8_t>> read_range(std::uint64_t offset, std::size_t length) override;

 private:
  int fd_;
};

}  // namespace quorla

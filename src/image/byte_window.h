// A file or a buffer read through a window of bytes, so that a walk over a picture on disk and the
// same walk over bytes in memory give the same answers (the picture checks, the JPEG cleaner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorla {

class ByteWindow {
 public:
  virtual ~ByteWindow() = default;
  // The bytes from `pos` on: at least `least` of them unless the source ends sooner (then what
  // there is, perhaps none). Valid until the next call.
  virtual std::span<const std::uint8_t> operator()(std::uint64_t pos, std::size_t least) = 0;
  virtual std::uint64_t size() const = 0;
  // The OS error of a failed read, which also ends the source; 0 when none.
  virtual int error() const { return 0; }
};

// Borrows the bytes.
class MemoryWindow final : public ByteWindow {
 public:
  explicit MemoryWindow(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::span<const std::uint8_t> operator()(std::uint64_t pos, std::size_t) override {
    return pos < bytes_.size() ? bytes_.subspan(static_cast<std::size_t>(pos)) : std::span<const std::uint8_t>();
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// An open file read with pread through one buffer of `capacity` bytes (more when a caller asks for
// more at once), refilled from the position asked for. `size` is the file's length when opened.
class FileWindow final : public ByteWindow {
 public:
  FileWindow(int fd, std::uint64_t size, std::size_t capacity = 256u << 10);
  std::span<const std::uint8_t> operator()(std::uint64_t pos, std::size_t least) override;
  std::uint64_t size() const override { return size_; }
  int error() const override { return error_; }

 private:
  void fill(std::uint64_t pos, std::size_t least);

  int fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  bool at_end_ = false;
  int error_ = 0;
};

}  // namespace quorla

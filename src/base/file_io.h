// File descriptors and whole-file reads: a descriptor closes with its owner, and every error comes
// back as the system's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd_io.h"
#include "base/result.h"

namespace quorla {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC; the error side is the OS error text.
Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0644);
// Reads exactly `size` bytes at `offset`; a short read is an error ("unexpected end of file").
Status read_exact_at(int fd, std::uint64_t offset, void* data, std::size_t size);
// Reads from `offset` to the end of the file.
Result<std::string> read_rest_at(int fd, std::uint64_t offset);

// Gathers small writes over a descriptor into large ones; flush() writes what is left.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd, std::size_t capacity = 1 << 20);
  Status write(const void* data, std::size_t size);
  Status flush();

 private:
  int fd_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
};

// Writes `bytes` to a fresh "<path>.<pid>.tmp" (never through a link) and renames it over `path`;
// nothing is left behind on failure. The error side is the OS error text.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// The whole file; the error side is the OS error text.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace quorla

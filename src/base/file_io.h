// File descriptors, folders and whole-file reads: a descriptor closes with its one owner, exactly
// once, and every error comes back as the system's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd_io.h"
#include "base/result.h"

namespace quorla {

// The one owner of a descriptor: it closes it when it goes or takes another; it is moved, never
// copied (a copy would close the descriptor twice, the second time perhaps another thread's file).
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
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and says whether that worked (a writer's last chance to hear of a failed write);
  // an interrupted close counts as done.
  Status close();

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

// The names in the open folder `dir_fd`, without "." and "..", in the order the system lists them.
// Read through a descriptor of its own, so `dir_fd` stays open and usable for the *at calls; none
// when the folder cannot be read.
std::optional<std::vector<std::string>> folder_entry_names(int dir_fd);

}  // namespace quorla

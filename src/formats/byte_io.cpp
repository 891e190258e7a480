// File streams of the archive code.
#include "formats/byte_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fd_io.h"
#include "base/os_error.h"

namespace quorla {

// Moves bytes between file descriptors and memory, buffering both directions so that small
// requests do not each cost a system call. FileReader::read may hand out less than was asked while
// data remains, so this function repeats it until the span is full or a read gives 0; a count
// below out.size() therefore means the data ended. BufferedFileWriter holds small writes back, so
// flush() has to run before the descriptor is closed.
Result<std::size_t> read_until_full(ByteReader& reader, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = reader.read(out.subspan(got));
    if (!n) return n.take_error();
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  return UniqueFd(fd);
}

Result<UniqueFd> create_for_writing(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  return UniqueFd(fd);
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return std::size_t{0};
  if (at_ == end_) {
    // A large request bypasses the buffer.
    if (out.size() >= buf_.size()) {
      for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(last_os_error_text());
      }
    }
    for (;;) {
      ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n >= 0) {
        at_ = 0;
        end_ = static_cast<std::size_t>(n);
        break;
      }
      if (errno != EINTR) return fail(last_os_error_text());
    }
    if (end_ == 0) return std::size_t{0};
  }
  // Serves what is buffered without topping up: with 10 bytes left, a request for 100 returns 10.
  std::size_t n = std::min(out.size(), end_ - at_);
  std::memcpy(out.data(), buf_.data() + at_, n);
  at_ += n;
  return n;
}

Status FileReader::seek(std::uint64_t offset) {
  // Buffered bytes belong to the old position; emptying the buffer makes the next read start at
  // `offset`.
  at_ = end_ = 0;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_os_error_text());
  return {};
}

Status BufferedFileWriter::write(std::span<const std::uint8_t> bytes) {
  written_ += bytes.size();
  if (buf_.size() + bytes.size() <= buf_.capacity()) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Held bytes go out first, or a large write that skips the buffer would overtake them.
  if (auto s = flush(); !s) return s;
  if (bytes.size() >= buf_.capacity()) return write_all(fd_, bytes.data(), bytes.size());
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return {};
}

Status BufferedFileWriter::flush() {
  if (buf_.empty()) return {};
  auto s = write_all(fd_, buf_.data(), buf_.size());
  // Cleared even after a failed write, so those bytes are not sent again; the capacity, which
  // write() measures against, stays.
  buf_.clear();
  return s;
}

}  // namespace quorla

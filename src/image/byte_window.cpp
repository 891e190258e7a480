// Reading an open file through one refillable buffer.
#include "image/byte_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorla {

// The buffer mirrors the file from start_ for filled_ bytes; calls inside that stretch need no
// read, others refill it from the position asked for.
FileWindow::FileWindow(int fd, std::uint64_t size, std::size_t capacity)
    : fd_(fd), size_(size), buffer_(std::max<std::size_t>(capacity, 4)) {}

std::span<const std::uint8_t> FileWindow::operator()(std::uint64_t pos, std::size_t least) {
  const bool inside = pos >= start_ && pos - start_ <= filled_;
  // Once a read has met the end, a short answer is final and is not read again.
  if (!inside || (filled_ - (pos - start_) < least && !at_end_)) fill(pos, least);
  // error_ is never cleared, so after one failed read every call returns nothing.
  if (error_ || pos < start_ || pos - start_ > filled_) return {};
  const auto offset = static_cast<std::size_t>(pos - start_);
  return std::span<const std::uint8_t>(buffer_).subspan(offset, filled_ - offset);
}

void FileWindow::fill(std::uint64_t pos, std::size_t least) {
  if (least > buffer_.size()) buffer_.resize(least);
  start_ = pos;
  filled_ = 0;
  at_end_ = false;
  // pread may return fewer bytes than asked for, so only 0 or an error ends the loop early.
  while (filled_ < buffer_.size()) {
    const ssize_t n = ::pread(fd_, buffer_.data() + filled_, buffer_.size() - filled_, static_cast<off_t>(pos + filled_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) {
      at_end_ = true;
      return;
    }
    filled_ += static_cast<std::size_t>(n);
  }
}

}  // namespace quorla

// The metadata cleaner of JPEG files working file to file.
#include "image/jpeg_strip_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fd_io.h"
#include "base/os_error.h"
#include "image/container.h"
#include "image/file_moves.h"
#include "image/jpeg.h"
#include "image/jpeg_scan.h"

namespace quorla {

namespace {

// A file read through one buffer of `capacity` bytes, refilled from the position asked for.
class FileWindow {
 public:
  FileWindow(int fd, std::size_t capacity) : fd_(fd), buffer_(std::max<std::size_t>(capacity, 4)) {}

  std::span<const std::uint8_t> operator()(std::size_t pos, std::size_t least) {
    const bool inside = pos >= start_ && pos - start_ <= filled_;
    if (!inside || (filled_ - (pos - start_) < least && !at_end_)) fill(pos);
    if (error_) return {};
    return std::span<const std::uint8_t>(buffer_).subspan(pos - start_, filled_ - (pos - start_));
  }
  // The OS error of a failed read; a failed read also ends the window.
  int error() const { return error_; }

 private:
  void fill(std::size_t pos) {
    start_ = pos;
    filled_ = 0;
    at_end_ = false;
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

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, filled_ = 0;
  bool at_end_ = false;
  int error_ = 0;
};

}  // namespace

JpegStripWrite write_stripped_jpeg(int source, int out, std::size_t window) {
  using enum JpegStripWrite::Outcome;
  auto head = read_jpeg_head(source);
  if (!head) return {unrecognised, {}};
  FileWindow file(source, window);
  const auto end = scan_to_jpeg_end(head->segments.scan_start, file);
  if (file.error()) return {read_failed, os_error_text(file.error())};
  if (!end) return {unrecognised, {}};
  auto cleaned = jpeg_strip_head(head->bytes, head->segments);
  if (!cleaned) return {unrecognised, {}};
  if (auto st = write_all(out, cleaned->data(), cleaned->size()); !st) return {write_failed, st.error()};
  const std::size_t scan_start = head->segments.scan_start;
  auto copied = copy_file_bytes(source, scan_start, *end - scan_start, out);
  if (!copied) return {write_failed, copied.error()};
  if (!*copied) return {read_failed, "the file ended early"};
  return {written, {}};
}

}  // namespace quorla

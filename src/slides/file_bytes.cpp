// Whole-file reads and writes over POSIX descriptors.
#include "slides/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/os_error.h"

namespace quorla {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size only reserves room; the loop reads to end of file, so a file that has grown or a pipe
  // is still read whole.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      const int code = errno;
      ::close(fd);
      return fail(os_error_text(code));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

Status write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(last_os_error_text());
  Status written = write_all(fd, bytes.data(), bytes.size());
  // The descriptor is closed whether or not the write worked. A close error, where a late write
  // failure can surface, is reported only when the write succeeded, so the first error wins.
  if (::close(fd) != 0 && written) return fail(last_os_error_text());
  return written;
}

}  // namespace quorla

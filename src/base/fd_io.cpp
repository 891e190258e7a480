// Writing a whole buffer to a file descriptor.
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace quorla {

Status write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quorla

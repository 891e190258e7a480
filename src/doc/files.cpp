// Whole-file reads and writes over POSIX descriptors.
#include "doc/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/os_error.h"

namespace quorla {

namespace {

// Reads and writes whole files through POSIX descriptors, with this guard closing the descriptor
// on early returns.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_document_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(last_os_error_text());
  // Opening a directory for reading succeeds, so it is turned away here with the matching system
  // error.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  std::string bytes;
  // The size is only a hint for the allocation; the loop reads until end of file, whatever the
  // length.
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

Status write_output_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) return fail(last_os_error_text());
  if (auto r = write_all(f.fd, bytes.data(), bytes.size()); !r) return r;
  const int fd = f.fd;
  // Ownership is given up before closing, so the destructor cannot close the descriptor again and
  // a failed close can still be reported.
  f.fd = -1;
  if (::close(fd) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace quorla

// Thin wrappers over the POSIX calls, retrying on EINTR.
#include "base/file_io.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"

namespace quorla {

// release() empties `other` before reset() closes the descriptor held here, so no number ever has
// two owners.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) {
  // Being handed the number already held keeps it open, since closing it would leave this owner
  // with a dead descriptor.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  // Given up before the close, so the destructor cannot close the same number again whatever
  // ::close answers. Linux frees the number even on EINTR, which is why there is no retry.
  const int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
  return {};
}

std::optional<std::vector<std::string>> folder_entry_names(int dir_fd) {
  // Opening "." gives a read position of its own. A dup would share the position of `dir_fd`, and
  // a second listing could start at the end.
  int own = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);  // closes `own`
  return names;
}

Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error_text());
  return UniqueFd(fd);
}

Status read_exact_at(int fd, std::uint64_t offset, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // After a short read the rest is asked for: with 4 of 10 bytes done, the next call wants 6
    // bytes at offset + 4. The descriptor's own position does not move.
    ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // Without this check a file that ends early would keep the loop running forever.
    if (n == 0) return fail("unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> read_rest_at(int fd, std::uint64_t offset) {
  std::string out;
  char buf[65536];
  std::uint64_t pos = offset;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    pos += static_cast<std::uint64_t>(n);
  }
  return out;
}

BufferedWriter::BufferedWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) { buffer_.reserve(capacity); }

Status BufferedWriter::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // With a capacity of 100 and 90 bytes held, 10 more still fit; 20 more flush the 90 and are then
  // buffered; 150 more flush the 90 and go straight to the descriptor. Flushing first keeps the
  // bytes in order.
  if (buffer_.size() + size > capacity_) {
    if (auto st = flush(); !st) return st;
    if (size >= capacity_) return write_all(fd_, p, size);
  }
  buffer_.insert(buffer_.end(), p, p + size);
  return {};
}

Status BufferedWriter::flush() {
  auto st = write_all(fd_, buffer_.data(), buffer_.size());
  // Emptied after a failure too, so a later flush does not write again what had already gone out.
  buffer_.clear();
  return st;
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return fd.take_error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  std::vector<std::uint8_t> out;
  // Only a size hint: files under /proc report 0, so the loop below reads until end of file.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  std::filesystem::path tmp = path;
  tmp += ".";
  tmp += std::to_string(::getpid());
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if something took the name again after the unlink. The temporary
  // file sits beside `path`, so the rename stays within one folder.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_os_error_text());
  std::size_t done = 0;
  std::string error;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? last_os_error_text() : "short write";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error.empty()) error = last_os_error_text();
  // Reached without an error only when every byte was written and the close succeeded; until then
  // `path` keeps its old contents.
  if (error.empty() && ::rename(tmp.c_str(), path.c_str()) != 0) error = last_os_error_text();
  if (!error.empty()) {
    ::unlink(tmp.c_str());
    return fail(error);
  }
  return {};
}

}  // namespace quorla

#include "settings/config_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "base/os_error.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

}  // namespace

ConfigFileRead read_config_file(const fs::path& path) {
  ConfigFileRead out;
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.get() < 0) {
    if (errno == ENOENT) out.missing = true;
    else out.error = last_os_error_text();
    return out;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = last_os_error_text();
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status replace_config_file(const fs::path& path, std::string_view bytes, SetAside& set_aside) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));

  const fs::path tmp = with_suffix(path, ".tmp");
  {
    UniqueFd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (f.get() < 0) return fail(last_os_error_text());
    if (auto st = write_all(f.get(), bytes.data(), bytes.size()); !st) return st;
    if (::fsync(f.get()) != 0) return fail(last_os_error_text());
    // Closed here, not by the owner: a failing close can mean the data never reached the disk.
    if (::close(f.release()) != 0) return fail(last_os_error_text());
  }

  if (set_aside.pending) {
    const fs::path bad = with_suffix(path, ".bad");
    if (::rename(path.c_str(), bad.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
    set_aside.pending = false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace quorla

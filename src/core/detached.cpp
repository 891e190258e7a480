// Detached programs by double fork: the middle child exits at once, so the program is adopted by
// init and never becomes our zombie. Each pipe has one writer, so nothing depends on which of the two
// children runs first: the middle child writes the grandchild's id into the first (or -1 and the
// errno of its failed fork); the grandchild writes into the second, close-on-exec, either nothing
// (the exec succeeded and closed it) or the errno of the step that failed.
#include "core/detached.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"

extern char** environ;

namespace quorla {
namespace {

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Reads exactly `size` bytes unless the pipe ends first; the count read.
std::size_t read_full(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, at + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Only async-signal-safe calls between fork and exec: everything is prepared before.
[[noreturn]] void run_grandchild(int report, const char* program, char* const* args, const char* folder) {
  int e = 0;
  if (folder && ::chdir(folder) != 0) {
    e = errno;
  } else {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);  // dup2 clears close-on-exec on the copy
    }
    // Every other descriptor of ours closes on exec (the report pipe among them).
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    ::execve(program, args, environ);
    e = errno;
  }
  [[maybe_unused]] ssize_t w = ::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::optional<std::filesystem::path> find_program_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry is the current folder, as the shell reads it.
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) return std::filesystem::absolute(candidate);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<pid_t> start_detached(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& folder) {
  if (argv.empty()) return fail("nothing to start");
  auto program = find_program_on_path(argv.front());
  if (!program) return fail(fmt::format("{}: {}", argv.front(), os_error_text(ENOENT)));
  std::string program_text = program->string();
  std::string folder_text = folder ? folder->string() : std::string();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("{}: {}", argv.front(), last_os_error_text()));
  UniqueFd id_read(fds[0]), id_write(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("{}: {}", argv.front(), last_os_error_text()));
  UniqueFd exec_read(fds[0]), exec_write(fds[1]);

  pid_t middle = ::fork();
  if (middle < 0) return fail(fmt::format("{}: {}", argv.front(), last_os_error_text()));
  if (middle == 0) {
    ::setsid();
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      pid_t none = -1;
      [[maybe_unused]] ssize_t w1 = ::write(id_write.get(), &none, sizeof none);
      [[maybe_unused]] ssize_t w2 = ::write(id_write.get(), &e, sizeof e);
      ::_exit(1);
    }
    if (pid == 0) run_grandchild(exec_write.get(), program_text.c_str(), args.data(), folder ? folder_text.c_str() : nullptr);
    [[maybe_unused]] ssize_t w = ::write(id_write.get(), &pid, sizeof pid);
    ::_exit(0);
  }
  id_write.reset();
  exec_write.reset();
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t pid = -1;
  int e = 0;
  if (read_full(id_read.get(), &pid, sizeof pid) != sizeof pid)
    return fail(fmt::format("{}: the program could not be started", argv.front()));
  if (pid < 0) {
    if (read_full(id_read.get(), &e, sizeof e) != sizeof e) e = 0;
    if (e == 0) return fail(fmt::format("{}: the program could not be started", argv.front()));
    return fail(fmt::format("{}: {}", argv.front(), os_error_text(e)));
  }
  // Ends when the grandchild's exec closes its end, or after the errno of the step that failed.
  if (read_full(exec_read.get(), &e, sizeof e) == sizeof e)
    return fail(fmt::format("{}: {}", argv.front(), os_error_text(e)));
  return pid;
}

}  // namespace quorla

// Detached start: a double fork, so the program is re-parented at once, and a close-on-exec pipe
// that carries the exec's errno back (end of file: it is running).
#include "base/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace quorla {
namespace {

// Only async-signal-safe calls from here on: the caller may have other threads.
[[noreturn]] void exec_in_new_session(char* const* args, bool search_path, int report_fd) {
  (void)setsid();
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    (void)dup2(null_fd, STDIN_FILENO);
  }
  // Everything of ours above stderr closes at the exec, the report pipe with it.
  (void)syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  if (search_path) execvp(args[0], args);
  else execv(args[0], args);
  int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return fail("nothing to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const bool search_path = argv.front().find('/') == std::string::npos;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(argv.front() + ": " + os_error_text(errno));
  pid_t middle = fork();
  if (middle < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return fail(argv.front() + ": " + os_error_text(error));
  }
  if (middle == 0) {
    close(report[0]);
    pid_t child = fork();
    if (child == 0) exec_in_new_session(args.data(), search_path, report[1]);
    if (child < 0) {
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return fail(argv.front() + ": " + os_error_text(error));
  return {};
}

}  // namespace quorla

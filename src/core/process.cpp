#include "core/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/thread.h"
#include "core/budgets.h"

extern char** environ;

namespace quorla {
namespace {

// Every child of the program is started under this lock, so none is forked while another
// start is half-way through setting up its pipes.
std::mutex g_start_lock;

// Keeps a new descriptor clear of 0-2: a program started without standard streams would
// otherwise hand out those numbers, and the child's dup2 calls would overwrite one pipe with another.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = UniqueFd(above_stdio(fds[0]));
  write_end = UniqueFd(above_stdio(fds[1]));
  return read_end.get() >= 0 && write_end.get() >= 0;
}

// Between fork and exec: only async-signal-safe calls. Reports a failed exec through `status`.
// `ceiling` (0: none) limits the helper's data (the memory budget of every helper), `address_space`
// (0: none) its address space.
[[noreturn]] void exec_child(const char* exe, char* const* argv, char* const* envp, const char* workdir, int in,
                             int out, int err, int status, pid_t parent, std::uint64_t ceiling,
                             std::uint64_t address_space) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the program died before the line above
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  if (::chdir(workdir) != 0) {
    // The program's folder is where it is started; a failure shows in execve's answer.
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // no descriptor of the program leaks into a helper
  if (ceiling != 0) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_DATA, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > ceiling)) {
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(ceiling);
      ::setrlimit(RLIMIT_DATA, &limit);
    }
  }
  if (address_space != 0) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > address_space)) {
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(address_space);
      ::setrlimit(RLIMIT_AS, &limit);
    }
  }
  ::execve(exe, argv, envp);
  int e = errno;
  [[maybe_unused]] ssize_t n = ::write(status, &e, sizeof e);
  ::_exit(127);
}

// The "done" signal of one run: the watcher waits on it in 20 ms steps.
class DoneSignal {
 public:
  void send() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, d, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

void watch_converter_cancel(DoneSignal& done, CancelFlag cancel, pid_t pid) {
  try {
    for (;;) {
      if (cancelled(cancel)) {
        kill_process(pid);
        return;
      }
      if (done.wait_for(std::chrono::milliseconds(20))) return;
    }
  } catch (...) {
    // A failed wait only ends the watching; the run itself goes on to its end.
  }
}

// Reads until the helper closes its end; the run owns the descriptor and closes it after the join.
std::string read_stderr_to_text(int fd) {
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return lossy_utf8(bytes);
}

// The run's helper threads start like every other thread; one that cannot start is a fault of the
// program, not a message for the user, and throws to the job's edge.
Thread start_run_thread(std::string name, std::function<void()> body) {
  auto thread = spawn_thread(std::move(name), kDefaultStack, std::move(body));
  if (!thread) throw Panic("unable to start a helper thread: " + thread.error());
  return std::move(*thread);
}

// Teardown for runs that end early (a handler or a thread start that throws): the helper is killed,
// the watcher joined and only then the helper reaped, so its pid cannot be reused under the watcher.
struct RunGuard {
  pid_t pid;
  DoneSignal& done;
  Thread& watcher;
  Thread& err_reader;
  UniqueFd& out;
  bool armed = true;
  ~RunGuard() {
    if (!armed) return;
    kill_process(pid);
    done.send();
    if (watcher.joinable()) watcher.join();
    out.reset();
    if (err_reader.joinable()) err_reader.join();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

void emit_line(std::string& line, ConverterOutput& out, const LineHandler& on_line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  std::string text = lossy_utf8(std::string_view(line).substr(0, end));
  if (on_line) on_line(text);
  out.stdout_text += text;
  out.stdout_text += '\n';
  line.clear();
}

// The program's environment less the variables named in `unset`, with the "NAME=value" entries of
// `set` in place of the program's own values of those names; `given` keeps those entries' text.
std::vector<char*> child_environment(std::span<const std::string_view> unset, std::span<const std::string> set,
                                     std::vector<std::string>& given) {
  std::vector<char*> envp;
  const auto named = [](std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool dropped =
        std::any_of(unset.begin(), unset.end(), [&](std::string_view name) { return named(entry, name); }) ||
        std::any_of(set.begin(), set.end(), [&](const std::string& value) {
          return named(entry, std::string_view(value).substr(0, value.find('=')));
        });
    if (!dropped) envp.push_back(*e);
  }
  given.assign(set.begin(), set.end());
  for (auto& entry : given) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

// Starts `program` with `args` in its own folder, under the start lock: `prepare` makes the child's
// standard streams (false with errno set on failure), `parent_side` drops the child's ends once
// forked. The exec's failure comes back through a pipe as "Could not start the converter.\n...".
// A program's absolute path, the folder it starts in (its own) and its argument vector, made before
// the child exists: the child only reads them. Pinned in place, as `argv` points into `words`.
struct ChildCommand {
  ChildCommand(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::error_code ec;
    const std::filesystem::path exe = program.is_absolute() ? program : std::filesystem::absolute(program, ec);
    exe_text = exe.string();
    workdir = exe.parent_path().string();
    words.push_back(exe_text);
    words.insert(words.end(), args.begin(), args.end());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  std::string exe_text;
  std::string workdir;
  std::vector<std::string> words;
  std::vector<char*> argv;
};

// The child gets the program's environment less the variables named in `unset`, with the "NAME=value"
// entries of `set` in place of the program's own values of those names.
Result<pid_t> start_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::function<bool(int (&streams)[3])>& prepare,
                          const std::function<void()>& parent_side, std::span<const std::string_view> unset = {},
                          std::span<const std::string> set = {}, std::uint64_t address_space = 0) {
  const ChildCommand command(program, args);
  const std::string& exe_text = command.exe_text;
  const std::string& workdir = command.workdir;
  char* const* argv_data = command.argv.data();
  // Made before the fork: the child only calls what is safe after it.
  std::vector<std::string> given;
  std::vector<char*> envp = child_environment(unset, set, given);
  auto start_error = [&](int code) {
    return fail(fmt::format("Could not start the converter.\n{}: {}", program.string(), os_error_text(code)));
  };

  UniqueFd status_r, status_w;
  pid_t pid;
  {
    std::lock_guard lock(g_start_lock);
    int streams[3] = {-1, -1, -1};
    if (!prepare(streams) || !make_pipe(status_r, status_w)) return start_error(errno);
    pid_t parent = ::getpid();
    const std::uint64_t ceiling = helper_memory_ceiling();
    pid = ::fork();
    if (pid == 0) {
      exec_child(exe_text.c_str(), argv_data, envp.data(), workdir.c_str(), streams[0], streams[1], streams[2],
                 status_w.get(), parent, ceiling, address_space);
    }
    if (pid < 0) return start_error(errno);
    parent_side();
    status_w.reset();
  }
  ::setpgid(pid, pid);  // also done by the child; whichever runs first wins the race

  int exec_errno = 0;
  ssize_t got;
  while ((got = ::read(status_r.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return start_error(exec_errno);
  }
  return pid;
}

}  // namespace

void kill_process(pid_t pid) {
  if (pid <= 1) return;  // never a broadcast or our own group
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

Result<ConverterOutput> run_converter_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                              const CancelFlag& cancel, const LineHandler& on_line,
                                              std::span<const std::string> set_env) {
  return run_converter_process(program, args, cancel, on_line, set_env, HelperHold{});
}

Result<ConverterOutput> run_converter_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                              const CancelFlag& cancel, const LineHandler& on_line,
                                              std::span<const std::string> set_env, const HelperHold& hold) {
  UniqueFd out_r, out_w, err_r, err_w, devnull;
  auto started = start_child(
      program, args,
      [&](int (&streams)[3]) {
        devnull = UniqueFd(above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (devnull.get() < 0 || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return false;
        streams[0] = devnull.get();
        streams[1] = out_w.get();
        streams[2] = err_w.get();
        return true;
      },
      [&] {
        out_w.reset();
        err_w.reset();
        devnull.reset();
      },
      {}, set_env, hold.address_space);
  if (!started) return started.take_error();
  const pid_t pid = *started;

  DoneSignal done;
  std::string err_text;
  Thread watcher, err_reader;
  RunGuard guard{pid, done, watcher, err_reader, out_r};  // declared last: runs first on an early exit
  err_reader = start_run_thread("quorla-helper-stderr", [&err_text, fd = err_r.get()] {
    try {
      err_text = read_stderr_to_text(fd);
    } catch (...) {
      err_text.clear();
    }
  });
  watcher = start_run_thread("quorla-helper-watch",
                             [&done, cancel, pid] { watch_converter_cancel(done, cancel, pid); });
  if (hold.started) hold.started(pid);

  ConverterOutput output;
  std::string line;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(out_r.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      line.append(chunk.substr(0, nl + 1));
      emit_line(line, output, on_line);
    }
    line.append(chunk);
  }
  if (!line.empty()) emit_line(line, output, on_line);
  out_r.reset();

  // Waited for, not reaped: the pid stays ours until the watcher that may kill it has ended.
  siginfo_t info {};
  int wait_error = 0;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    wait_error = errno;
    break;
  }
  done.send();
  watcher.join();
  err_reader.join();
  err_r.reset();
  if (!wait_error) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  guard.armed = false;

  if (cancelled(cancel)) return fail(kCancelledText);
  if (wait_error) return fail("The converter stopped unexpectedly.\n" + os_error_text(wait_error));
  output.stderr_text = std::move(err_text);
  output.exit_code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return output;
}

Result<ResidentProcess> start_resident_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::span<const std::string_view> unset) {
  UniqueFd ours, theirs, devnull;
  auto started = start_child(
      program, args,
      [&](int (&streams)[3]) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        ours = UniqueFd(above_stdio(pair[0]));
        theirs = UniqueFd(above_stdio(pair[1]));
        devnull = UniqueFd(above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
        if (!ours || !theirs || !devnull) return false;
        streams[0] = streams[1] = theirs.get();
        streams[2] = devnull.get();
        return true;
      },
      [&] {
        theirs.reset();
        devnull.reset();
      },
      unset);
  if (!started) return started.take_error();
  return ResidentProcess{*started, std::move(ours)};
}

Result<ResidentProcess> spawn_own_helper(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         int socket_type) {
  const ChildCommand command(program, args);
  const std::string& exe_text = command.exe_text;
  const std::string& workdir = command.workdir;
  char* const* argv_data = command.argv.data();
  std::vector<std::string> given;
  std::vector<char*> envp = child_environment({}, {}, given);
  auto start_error = [&](int code) {
    return fail(fmt::format("Could not start the converter.\n{}: {}", program.string(), os_error_text(code)));
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return start_error(e);
  if (int e = ::posix_spawnattr_init(&attr); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return start_error(e);
  }
  struct Cleanup {
    posix_spawn_file_actions_t& actions;
    posix_spawnattr_t& attr;
    ~Cleanup() {
      ::posix_spawn_file_actions_destroy(&actions);
      ::posix_spawnattr_destroy(&attr);
    }
  } cleanup{actions, attr};

  UniqueFd ours, theirs;
  pid_t pid = -1;
  {
    std::lock_guard lock(g_start_lock);
    int pair[2];
    if (::socketpair(AF_UNIX, socket_type | SOCK_CLOEXEC, 0, pair) != 0) return start_error(errno);
    ours = UniqueFd(above_stdio(pair[0]));
    theirs = UniqueFd(above_stdio(pair[1]));
    // Its end is moved to 3 in the child: held there already, it would keep its close-on-exec.
    if (theirs.get() == 3) theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 4));
    if (!ours || !theirs) return start_error(errno);
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    int e = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (e == 0) e = ::posix_spawnattr_setpgroup(&attr, 0);
    if (e == 0) e = ::posix_spawnattr_setsigmask(&attr, &none);
    if (e == 0) e = ::posix_spawnattr_setsigdefault(&attr, &all);
    if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (e == 0) e = ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
    // No descriptor of the program leaks into the helper, only its end of the pair.
    if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    if (e == 0) e = ::posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    if (e == 0) e = ::posix_spawn(&pid, exe_text.c_str(), &actions, &attr, argv_data, envp.data());
    if (e != 0) return start_error(e);
    theirs.reset();
  }
  return ResidentProcess{pid, std::move(ours)};
}

void stop_resident_process(ResidentProcess& process) {
  if (process.pid <= 0) return;
  kill_process(process.pid);
  while (::waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  process.pid = -1;
  process.channel.reset();
}

std::string stderr_tail(const ConverterOutput& output) {
  std::vector<std::string_view> kept;
  std::string_view rest = output.stderr_text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) kept.push_back(line);
  }
  std::string tail;
  std::size_t first = kept.size() > 6 ? kept.size() - 6 : 0;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (i > first) tail += '\n';
    tail.append(kept[i]);
  }
  return tail;
}

}  // namespace quorla

// Start-up times of the real program in a private home: how long a first start takes until it
// listens for later starts, and how long a later start takes to reach it and end (target: under
// half a second). Runs itself under a virtual display when there is none.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

// Builds a throwaway directory tree, points the environment at it, then spawns the program once
// and keeps it running while ten more are spawned and waited for in turn. Children get their
// environment through environ, so the setenv calls must come before the first spawn. The first
// process is ended only after the loop, and the tree is removed last.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kProgram = fs::path(QUORLA_BINARY_DIR) / "bin/quorla";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Returns without waiting for the child, so the caller must reap the pid; -1 means the spawn
// failed.
pid_t spawn_program() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = kProgram.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Rereads the whole file on each call; one that does not exist yet reads as empty and gives false,
// so callers can simply poll.
bool file_has(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    // Resolved before the exec, since afterwards /proc/self/exe would name another program. The
    // rerun finds DISPLAY set and skips this branch.
    std::string self = fs::canonical("/proc/self/exe").string();
    const char* args[] = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", self.c_str(), nullptr};
    ::execvp("xvfb-run", const_cast<char**>(args));
    std::fprintf(stderr, "no display and no xvfb-run\n");
    return 1;
  }
  std::string tmpl = (fs::temp_directory_path() / "quorla-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(root / "tmp");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "home/.local/state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  const fs::path log = root / "home/.local/state/Quorla/quorla.log";
  const fs::path socket = root / "run/quorla/quorla.sock";

  auto first_start = Clock::now();
  pid_t first = spawn_program();
  // Both the socket and the log entry must be there. Polling adds up to about 5 ms to the figure.
  while (!(fs::exists(socket) && file_has(log, "\"ev\":\"window\"")) && Clock::now() - first_start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fmt::print("first start until it listens: {:.0f} ms\n", ms(Clock::now() - first_start));

  std::vector<double> times;
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    pid_t second = spawn_program();
    int status = 0;
    ::waitpid(second, &status, 0);
    times.push_back(ms(Clock::now() - t0));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fmt::print("run {}: ended with status {}\n", i, status);
  }
  std::sort(times.begin(), times.end());
  // With 10 sorted times the median is index 5, the upper of the two middle values. The target is
  // judged on the slowest run, so a single 510 ms gives "missed".
  fmt::print("second start until it ended, 10 runs: min {:.0f} ms, median {:.0f} ms, max {:.0f} ms (target < 500 ms: {})\n",
             times.front(), times[times.size() / 2], times.back(), times.back() < 500 ? "met" : "missed");

  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

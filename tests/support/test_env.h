// Test support: a private home for one test (HOME, the XDG folders and TMPDIR point into a fresh
// folder that is removed afterwards), and running a piece of code in a child process, for code
// that keeps process-wide state (the log writer, start-up).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace quorla::testing {

namespace fs = std::filesystem;

class TestHome {
 public:
  TestHome() {
    std::string tmpl = (fs::temp_directory_path() / "quorla-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    root_ = made ? fs::path(made) : fs::path(tmpl);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
    set("HOME", root_ / "home");
    set("XDG_STATE_HOME", root_ / "home/.local/state");
    set("XDG_CONFIG_HOME", root_ / "home/.config");
    set("XDG_RUNTIME_DIR", root_ / "run");
    set("TMPDIR", root_ / "tmp");
  }
  ~TestHome() {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path state() const { return root_ / "home/.local/state/Quorla"; }
  fs::path config() const { return root_ / "home/.config/Quorla"; }
  fs::path tmp() const { return root_ / "tmp"; }

  // Sets an environment variable for the life of this object.
  void set(const std::string& name, const fs::path& value) { set(name, value.string()); }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs `body` in a forked child and returns its exit code (128 + signal when it was killed).
// The body's return value is the exit code; an escaping exception exits with 99. A body that starts
// web views runs in a fresh process instead (support/fresh_process.h).
inline int run_in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The threads of this process running under `name` (the kernel keeps 15 bytes of a name).
inline int threads_named(std::string_view name) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    count += std::getline(comm, line) && line == name;
  }
  return count;
}

}  // namespace quorla::testing

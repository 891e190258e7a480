// Test support: a program started the way a user starts it (the test's environment), waited for
// with a limit, and ended as a user ends it if the test leaves it running: SIGTERM, which the
// program takes as Quit, then SIGKILL only when it has not ended after a while. Its output goes to
// a file the test prints when it failed; a sanitizer's report there (the leak check at the
// program's end) fails the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quorla::testing {

// The real program of this build.
inline std::filesystem::path quorla_program() { return std::filesystem::path(QUORLA_BINARY_DIR) / "bin/quorla"; }

// The exit code of a sanitized program whose leak check found a leak (base/leak_check.h).
inline constexpr int kProgramLeakExit = 23;

// How long a program may take to end once asked: its Quit waits up to 3 s for running jobs, and a
// sanitized one then checks its whole heap for leaks, which takes long on a busy machine.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::seconds kProgramEndWait{120};
#else
inline constexpr std::chrono::seconds kProgramEndWait{30};
#endif

// What a sanitizer wrote into `output`, from its first line on; empty when it wrote nothing.
inline std::string sanitizer_report(const std::string& output) {
  std::size_t at = std::string::npos;
  for (std::string_view mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    auto found = output.find(mark);
    if (found != std::string::npos && (at == std::string::npos || found < at)) at = found;
  }
  if (at == std::string::npos) return {};
  auto line = output.rfind('\n', at);
  return output.substr(line == std::string::npos ? 0 : line + 1);
}

class Program {
 public:
  using Clock = std::chrono::steady_clock;

  // argv[0] is the program's path; no arguments start the real program. Its output (standard
  // error after standard output) goes to `output` when given, else to a file of its own in the
  // temporary folder (the test's, under a TestHome), removed with this object.
  explicit Program(std::vector<std::string> argv = {quorla_program().string()},
                   const std::filesystem::path& output = {})
      : name_(argv.empty() ? std::string() : std::filesystem::path(argv[0]).filename().string()) {
    if (output.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "program-output-XXXXXX").string();
      int fd = ::mkstemp(tmpl.data());
      if (fd >= 0) {
        ::close(fd);
        output_ = tmpl;
        owned_ = true;
      }
    } else {
      output_ = output;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
      // A file, never a pipe: the program copies every log record to standard error, and a pipe
      // nobody reads would stop its log.
      posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    started_ = Clock::now();
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !code_) end();
    judge();
    if (owned_) {
      std::error_code ec;
      std::filesystem::remove(output_, ec);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code (128 + signal when killed) once it has ended within `limit`, else none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!code_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = Clock::now();
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }

  // Ends the program as a user does (SIGTERM: the program quits as its tray's Quit does) and waits
  // up to `limit`; only then is it killed. The exit code.
  std::optional<int> end(std::chrono::milliseconds limit = kProgramEndWait) {
    if (code_ || pid_ <= 0) return code_;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a test that stopped it
    if (wait_exit(limit)) return code_;
    std::fprintf(stderr, "%s (pid %d) had not ended %lld s after SIGTERM: killed\n", name_.c_str(), int(pid_),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    ::kill(pid_, SIGKILL);
    return wait_exit(std::chrono::milliseconds(10'000));
  }

  // From the start to the end seen by wait_exit.
  Clock::duration ran_for() const { return ended_ - started_; }

  // All the program wrote so far (nothing when its output was not kept).
  std::string output() const {
    if (output_.empty()) return {};
    std::ifstream in(output_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  // A sanitizer's report, or the leak check's exit code, fails the test; a failed test shows the
  // end of what the program wrote.
  void judge() {
    if (output_.empty()) return;
    const std::string text = output();
    const std::string report = sanitizer_report(text);
    if (!report.empty() || code_ == kProgramLeakExit) {
      ADD_FAILURE() << name_ << " (pid " << pid_ << ") ended with code " << (code_ ? *code_ : -1)
                    << " and this report:\n" << (report.empty() ? tail(text) : report);
    } else if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "--- the end of what %s (pid %d) wrote:\n%s\n---\n", name_.c_str(), int(pid_),
                   tail(text).c_str());
    }
  }

  // The last `lines` lines of `text`.
  static std::string tail(const std::string& text, std::size_t lines = 80) {
    std::size_t at = text.size();
    while (lines-- > 0 && at > 0) {
      at = text.rfind('\n', at - 1);
      if (at == std::string::npos) return text;
    }
    return text.substr(at == 0 ? 0 : at + 1);
  }

  std::string name_;
  std::filesystem::path output_;
  bool owned_ = false;
  pid_t pid_ = -1;
  std::optional<int> code_;
  Clock::time_point started_, ended_;
};

}  // namespace quorla::testing

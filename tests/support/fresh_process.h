// Test support: running the current test's child part in a fresh process of this program, for a
// child that starts web views. `run_in_child` forks without exec, and a program that links WebKit
// runs a thread of WebKit's allocator from before main (started by the library's own
// initialisers): a fork can copy one of its locks while that thread holds it, and a child that then
// starts a web view spins on the lock for ever. A fresh process has no such state.
//
//   Result run_quit() {
//     if (in_fresh_process()) end_fresh_process(program());  // the child's part
//     TestHome home;                                          // the environment the child gets
//     int code = run_in_fresh_process();
//     ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quorla::testing {

inline constexpr const char* kFreshProcessVariable = "QUORLA_TEST_FRESH_PROCESS";

// True in the process run_in_fresh_process started: the test is to do its child's part and end.
inline bool in_fresh_process() { return std::getenv(kFreshProcessVariable) != nullptr; }

// Ends the fresh process with the child's code, as run_in_child's child ends.
[[noreturn]] inline void end_fresh_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

// Starts this program again for the current test only, with this process's environment, and
// returns its exit code (128 + signal when it was killed; 127 when it could not start).
inline int run_in_fresh_process() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data(), filter.data(), const_cast<char*>("--gtest_brief=1"), nullptr};
  std::string mark = std::string(kFreshProcessVariable) + "=1";
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(mark.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return 127;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace quorla::testing

// Test support: running a command line the test made itself (fixed text and test folders only)
// through the shell, for fixtures and for checking outputs with independent tools.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace quorla::testing {

struct CommandRun {
  int status = -1;  // the exit code; -1 when it could not run or did not exit
  std::string out;  // standard output
};

inline CommandRun run_command_line(const std::string& command) {
  CommandRun result;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return result;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) result.out.append(buf.data(), n);
  const int st = ::pclose(p);
  result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return result;
}

// Only the standard output.
inline std::string run_command(const std::string& command) { return run_command_line(command).out; }

}  // namespace quorla::testing

// Test support: the developer driver (tools/quorla-convert) run from a test home's scratch folder,
// as a developer runs it: one JSON line on standard output, the log's records on standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "support/test_env.h"

namespace quorla::testing {

struct DriverRun {
  int code = -1;
  std::string out;
  std::string err;
};

// `args` is a command-line tail the test wrote (quoted where it needs to be).
inline DriverRun run_driver(const TestHome& home, const std::string& args) {
  auto out = home.tmp() / "stdout", err = home.tmp() / "stderr";
  std::string cmd = fmt::format("cd '{}' && QUORLA_BUILD_DIR='{}' '{}/tools/quorla-convert' {} >'{}' 2>'{}'",
                                home.tmp().string(), QUORLA_BINARY_DIR, QUORLA_SOURCE_DIR, args, out.string(),
                                err.string());
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

}  // namespace quorla::testing

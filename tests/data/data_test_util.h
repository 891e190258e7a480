// Shared by the data tests: files written and read as bytes, and fixture command lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/test_env.h"

namespace quorla::testing {

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs a command line the test made; standard error joins standard output.
inline CommandRun sh(const std::string& command) { return run_command_line(command + " 2>&1"); }

// The names in a folder (hidden ones included), sorted.
inline std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorla::testing

// Shared by the data tests: fixture command lines (files and folder listings come from support/files.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla::testing {

// Runs a command line the test made; standard error joins standard output.
inline CommandRun sh(const std::string& command) { return run_command_line(command + " 2>&1"); }

}  // namespace quorla::testing

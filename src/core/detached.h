// Programs the user keeps after we hand them over (a terminal, a file manager): started from an
// argument list, never through a shell, in a session of their own, and never our child to wait for.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

// The first of PATH's folders holding an executable `name`; none when there is none (or PATH is
// unset). A name with a slash is taken as it is when it is executable.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);

// Starts argv[0] (looked up in PATH) with the rest as its arguments, in `folder` when one is given,
// stdin from /dev/null, no descriptor of ours inherited, in a new session. Returns once the program
// runs (or could not): its process id, or "<argv0>: <system's text>".
Result<pid_t> start_detached(const std::vector<std::string>& argv,
                             const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace quorla

// Starting a program that is not ours to wait for: detached from this process in a session of its
// own, so it outlives us and never becomes our zombie. Never through a shell.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

// Starts argv[0] with the rest as its arguments: a name without "/" is looked up in PATH, a path is
// started as it is (a file the kernel cannot run fails; it is never handed to a shell). The program
// runs in a new session, stdin from /dev/null, stdout and stderr shared, no other descriptor of ours
// inherited. Returns once the program is running (its exec succeeded) or with the reason it could not
// start ("NAME: text").
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace quorla

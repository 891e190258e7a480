// Facts about a helper program that change only when the program does (its version, a profile it
// carries): asked once per binary and kept in the state folder between runs, keyed on the binary's
// identity (device, inode, size, modification time), so neither a job nor a new process asks again.
// Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

// The answer for `key` ("version", ...; letters, digits and '-') about `program`: from this
// process's memory, else from the state folder's cache, else from `ask`, whose answer is then kept
// in both. A failed `ask` is not kept. A program that cannot be looked at is asked every time.
Result<std::string> helper_fact(const std::filesystem::path& program, std::string_view key,
                                const std::function<Result<std::string>()>& ask);

// Forgets this process's answers (the state folder's cache stays). For tests.
void forget_helper_facts_in_memory();

}  // namespace quorla

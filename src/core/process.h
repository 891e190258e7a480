// Runs the helper programs (ffmpeg, vips, qpdf, ...): argv only, never a shell; each child leads a
// process group of its own and dies with the thread that started it; standard output is read line
// by line on the calling thread, standard error whole; a set cancel flag kills the group.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "core/progress.h"

namespace quorla {

// What a helper that ran to its end left. The exit code is not judged here.
struct ConverterOutput {
  std::string stdout_text;       // every line as UTF-8 (invalid bytes as U+FFFD), trailing CR/LF stripped, then "\n"
  std::string stderr_text;       // the whole standard error as UTF-8, line ends as written
  std::optional<int> exit_code;  // always set: the exit status, or 128 + the signal that ended the helper
};

// Called on the calling thread with each decoded line of standard output, in order.
using LineHandler = std::function<void(std::string_view line)>;

// Runs `program` (a path, made absolute; started in its own folder) with `args`, stdin from
// /dev/null. Errors: "Could not start the converter.\n<program>: <os error>", "Cancelled." when
// `cancel` was set (the helper is killed), "The converter stopped unexpectedly.\n<os error>".
// A reader thread that cannot be started is a fault, not a message: it throws to the job's edge.
// `set_env` ("NAME=value" each) replaces or adds those variables in the helper's environment.
Result<ConverterOutput> run_converter_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                              const CancelFlag& cancel, const LineHandler& on_line = {},
                                              std::span<const std::string> set_env = {});

// How one helper is held besides the memory ceiling every helper runs within: its address space
// limited too (0: not), and its process id handed to `started` once it runs (on the calling thread,
// before its output is read), for a watcher that measures it.
struct HelperHold {
  std::uint64_t address_space = 0;
  std::function<void(pid_t)> started;
};
Result<ConverterOutput> run_converter_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                              const CancelFlag& cancel, const LineHandler& on_line,
                                              std::span<const std::string> set_env, const HelperHold& hold);

// The last 6 non-blank lines of the helper's standard error, joined by "\n": the detail of a failure.
std::string stderr_tail(const ConverterOutput& output);

// A helper that stays for many requests (the typesetting helper): started like the others (its own
// process group, killed when the thread that started it ends), its standard input and output one
// end of a socket pair that the caller keeps, standard error discarded. The variables named in
// `unset` are left out of its environment.
struct ResidentProcess {
  pid_t pid = -1;
  UniqueFd channel;  // read the helper's output, write its input; send with MSG_NOSIGNAL
};
// Errors: "Could not start the converter.\n<program>: <os error>".
Result<ResidentProcess> start_resident_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::span<const std::string_view> unset = {});
// A helper program of our own (not a third party's), started without a copy of this program:
// posix_spawn runs it at once in a child that holds nothing of this process (a forked copy of a
// program that runs threads may inherit a lock another thread held, and costs a copy of its page
// tables). Argv only; its own process group, its signals at their defaults; standard input and
// output /dev/null, standard error this program's; descriptor 3 the other end of a socket pair of
// `socket_type` (SOCK_STREAM, SOCK_SEQPACKET), whose end `channel` the caller keeps. Nothing runs
// in the child before the program, so the helper sets its own death signal and memory limit: its
// parent is the peer of descriptor 3 (SO_PEERCRED), and it ends when that is not its parent.
// Errors: "Could not start the converter.\n<program>: <os error>".
Result<ResidentProcess> spawn_own_helper(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         int socket_type);
// Kills the helper's group and reaps it; the channel is closed. Nothing when none runs.
void stop_resident_process(ResidentProcess& process);

// SIGKILL to the process group that `pid` leads (the helper and whatever it started), else to `pid`.
void kill_process(pid_t pid);

}  // namespace quorla

// Stopping work: "Cancel conversions" (every queued and running job and every running file action),
// the cancel of one tool window's jobs, the cancel flags of file actions, and the bounded wait for
// running work before the program quits or installs an update.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/progress.h"

namespace quorla {

// What a cancel did: queued jobs removed unrun, and running jobs (and file actions) signalled.
struct CancelCounts {
  std::uint64_t dropped = 0;
  std::uint64_t signalled = 0;
  bool operator==(const CancelCounts&) const = default;
};

// Drops every queued job, signals every running job and file action, closes every open run as
// cancelled and advances the cancel generation, so whatever the old jobs report later is ignored.
// A run's "jobs_done" is written once its running jobs have written their own records, when they stop.
// `by` names the origin in the log: "tray" or "quit".
CancelCounts cancel_all_jobs(std::string_view by);

// The body of the one-shot thread "quorla-cancel" that the tray's "Cancel conversions" starts.
void cancel_jobs_from_tray();

// Drops the queued jobs of one tool window (the others keep their order) and signals its running
// ones. The generation, the run registry and the file actions are left alone; the caller logs.
CancelCounts cancel_tool_window_jobs(std::uint64_t window_id);

// A running file action's cancel flag. The id never equals a job id. While the program shuts down
// a new flag starts set.
struct ActionCancelToken {
  CancelFlag flag;
  std::uint64_t id = 0;
};
ActionCancelToken register_action_cancel_token();
void release_action_cancel_token(std::uint64_t id);

// How long quitting and an update's install wait for running work, and how often they look.
inline constexpr std::chrono::seconds kShutdownWait{3};
inline constexpr std::chrono::milliseconds kShutdownPoll{20};

// Sets the quitting flag for good, cancels everything and waits at most `timeout` until no job
// runs and no file action is registered. Returns how many were still running.
std::uint64_t shutdown_jobs(std::chrono::nanoseconds timeout);

}  // namespace quorla

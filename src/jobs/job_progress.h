// The callable behind every job's ProgressSink: keeps the job's running entry current (what the
// watchdog measures) and passes the fraction on to the batch progress or to the job's tool window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/progress.h"
#include "jobs/records.h"

namespace quorla {

// A tool window gets at most one progress event per this many milliseconds from one job.
inline constexpr std::uint64_t kToolProgressEveryMs = 100;

// Lives on the running job's frame for the length of the dispatch.
struct JobProgressState {
  std::optional<ToolWindowRequest> tool_window;
  std::uint64_t job_id = 0;
  std::uint64_t generation = 0;
  std::atomic<std::uint64_t> last_tool_emit_ms{0};
};

// Callable from any thread, concurrently. A fraction that is not a finite number is dropped.
void report_job_fraction(JobProgressState& state, float fraction);

// The job's sink: progress bound to the state, and the job's cancel flag.
ProgressSink make_job_sink(const std::shared_ptr<JobProgressState>& state, CancelFlag cancel_flag);

}  // namespace quorla

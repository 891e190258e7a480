/*
 * Takes a fraction from a converter, stores it unclamped in the job's running entry, then passes
 * it, clamped to 0..1, to the run registry or, for a job with a tool window, to that window. The
 * table lock is released before anything is passed on.
 */
#include "jobs/job_progress.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "jobs/clock.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"
#include "jobs/run_registry.h"

namespace quorla {

void report_job_fraction(JobProgressState& state, float fraction) {
  // A NaN would stick in the running entry (every later comparison with it fails) and reach the
  // badge and the pages as null.
  if (!std::isfinite(fraction)) return;

  {
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    auto it = table.jobs.find(state.job_id);
    // A repeated value leaves last_change alone, so a job stuck at 0.5 still shows as stalled.
    if (it != table.jobs.end() &&
        std::fabs(fraction - it->second.fraction) > std::numeric_limits<float>::epsilon()) {
      it->second.fraction = fraction;
      it->second.last_change = job_clock_now();
    }
  }

  if (!generation_current(state.generation)) return;

  if (!state.tool_window) {
    registry_fraction(state.job_id, state.generation, std::clamp(fraction, 0.0f, 1.0f));
    return;
  }
  std::uint64_t now = job_clock_ms();
  std::uint64_t last = state.last_tool_emit_ms.load();
  // With the last event at 1000 ms, a report at 1060 is dropped and one at 1100 passes; a reading
  // older than the last event counts as 0, not as a huge unsigned gap.
  if ((now > last ? now - last : 0) < kToolProgressEveryMs) return;
  state.last_tool_emit_ms.exchange(now);
  outlet::report_tool_progress(*state.tool_window, std::clamp(fraction, 0.0f, 1.0f));
}

ProgressSink make_job_sink(const std::shared_ptr<JobProgressState>& state, CancelFlag cancel_flag) {
  return ProgressSink{[state](float fraction) { report_job_fraction(*state, fraction); }, std::move(cancel_flag)};
}

}  // namespace quorla

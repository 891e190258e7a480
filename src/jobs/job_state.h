// The process-wide state of the job system: the table of running jobs (where the watchdog and the
// cancellations find a job's cancel flag), the submission lock and the shared counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/progress.h"
#include "jobs/clock.h"

namespace quorla {

// One running job, keyed by its job id.
struct RunningJob {
  std::optional<std::uint64_t> editor_id;  // the tool window's id, for jobs of a tool window
  JobInstant started{};
  JobInstant last_change{};                // when the fraction last changed
  CancelFlag cancel_flag;                  // the same flag the job's ProgressSink holds
  float fraction = 0.0f;                   // as reported, not clamped
  bool av = false;                         // audio, video or gif: limited by stalled progress
  bool fired = false;                      // the watchdog stopped the job
};

// Held only for one insert, removal or entry update; nothing is logged or emitted under it.
struct RunningJobs {
  std::mutex mu;
  std::unordered_map<std::uint64_t, RunningJob> jobs;
};
RunningJobs& running_jobs();

// Makes each submission one step with respect to the cancellations, which take it too.
std::mutex& submission_lock();

// Ids of jobs and of file actions' cancel tokens: unique in the process, the first is 1.
std::uint64_t take_job_id();

// Jobs that workers are running at this moment.
std::atomic<std::uint64_t>& running_job_count();

// Advanced only by "Cancel conversions", inside the submission lock; a job whose generation is not
// the current one is stale and ends as cancelled without being counted.
std::atomic<std::uint64_t>& cancel_generation();

// Set for good when the program shuts the jobs down.
std::atomic<bool>& quitting();

// Whether the job was submitted after the latest cancel.
inline bool generation_current(std::uint64_t generation) { return cancel_generation().load() == generation; }

}  // namespace quorla

// The run registry counts what the menu's jobs do, so the menu can show one progress badge for every
// drop since the registry was last emptied (a batch) and, at its end, one summary line. It also paces
// the batch progress towards the menu (100 ms), the log (500 ms) and the tray tooltip.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jobs/records.h"
#include "jobs/run_summary.h"

namespace quorla {

inline constexpr std::uint64_t kMenuProgressEveryMs = 100;
inline constexpr std::uint64_t kProgressLogEveryMs = 500;

// A drop of `jobs` jobs (and `skipped` inputs left out) on the menu showing `run_id`.
void registry_register_run(std::uint64_t run_id, std::uint64_t jobs, std::uint64_t skipped);

// A job of the menu starts, reports or ends. Each call checks the job's generation under the
// registry's lock, so a job that a cancel overtook never reaches the emptied registry.
void registry_job_started(const JobRecord& job);
void registry_fraction(std::uint64_t job_id, std::uint64_t generation, float fraction);
// `note`: what the job's converter said beside a saved result (empty: nothing).
void registry_job_ended(const JobRecord& job, const ConverterResult& result, bool already_small, bool unsure,
                        const std::string& note = {});

// Takes every run out with its counts and empties the registry (the cancellations).
std::vector<std::pair<std::uint64_t, RunCounts>> registry_take_all();

// The batch's progress to the menu, the "progress" log record and, when forced, the tray tooltip.
void publish_batch_progress(bool forced);

// The counts of the batch in progress (for tests and diagnostics).
RunCounts registry_batch_counts();

}  // namespace quorla

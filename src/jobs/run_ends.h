// The end of a cancelled run comes after its jobs: "Cancel conversions" closes every open run at once
// (its counts are taken out, nothing more of it reaches the menu), but a running job writes its "job"
// record only when it stops. This keeps count of the "job" records each drop's run still owes and
// holds a cancelled run's "jobs_done" record back until the last of them is written. Any thread.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace quorla {

// A drop queues `jobs` jobs for the run (inside the submission lock, before they are queued).
void expect_job_records(std::uint64_t run_id, std::uint64_t jobs);

// A job of the run has written its "job" record; the last one writes the run's waiting end.
void job_record_written(std::uint64_t run_id);

// Writes the "jobs_done" record of a cancelled run now, or once its last job has written its own.
void end_cancelled_run(std::uint64_t run_id, const nlohmann::json& fields);

// Writes the ends still waiting for jobs that did not stop (the program is quitting); gives how many.
std::uint64_t end_waiting_runs();

}  // namespace quorla

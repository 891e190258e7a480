/*
 * Each pass compares the running jobs with one reading of the job clock and raises the cancel flag
 * of those past their limit. The fired mark in the shared job table keeps a job from being
 * signalled or logged twice. One detached thread repeats the pass for the life of the process.
 */
#include "jobs/watchdog.h"

#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "jobs/clock.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"

namespace quorla {
namespace {

std::uint64_t whole_seconds(JobInstant from, JobInstant to) {
  // Without this, a negative difference would wrap to a huge unsigned value and time the job out
  // at once. Fractions are cut off, so 89.9 s counts as 89 and stays under a limit of 90.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

bool timed_out(const RunningJob& job, std::uint64_t running_s, std::uint64_t since_change_s) {
  if (job.av) return since_change_s >= static_cast<std::uint64_t>(kAvStallLimit.count());
  return running_s >= static_cast<std::uint64_t>(kJobRunLimit.count());
}

}  // namespace

std::size_t check_job_timeouts() {
  std::vector<nlohmann::json> fired;
  {
    JobInstant now = job_clock_now();
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    for (auto& [job_id, job] : table.jobs) {
      if (job.fired) continue;
      std::uint64_t running_s = whole_seconds(job.started, now);
      std::uint64_t since_change_s = whole_seconds(job.last_change, now);
      if (!timed_out(job, running_s, since_change_s)) continue;
      job.fired = true;
      // A job without a flag is still marked, logged and counted.
      if (job.cancel_flag) job.cancel_flag->store(true);
      fired.push_back({{"key", job_id},
                       {"av", job.av},
                       {"editor", job.editor_id ? nlohmann::json(*job.editor_id) : nlohmann::json()},
                       {"running_s", running_s},
                       {"since_change_s", since_change_s},
                       {"fraction", job.fraction}});
    }
  }
  // Logged after the table's lock is released, so a slow or throwing outlet does not hold up the
  // job table.
  for (const auto& record : fired) outlet::log("job_timeout", record);
  return fired.size();
}

void watch_job_timeout() {
  for (;;) {
    std::this_thread::sleep_for(kWatchdogEvery);
    try {
      check_job_timeouts();
    } catch (...) {
      // A failing log outlet must not end the time limits of every later job.
      report_current_panic();
    }
  }
}

void start_watchdog_thread() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto thread = spawn_thread("quorla-watchdog", kDefaultStack, [] { watch_job_timeout(); });
    if (!thread) {
      outlet::log("error", {{"where", "watchdog spawn"}, {"error", thread.error()}});
      return;
    }
    // The loop never returns, so there is nothing to join.
    thread->detach();
  });
}

}  // namespace quorla

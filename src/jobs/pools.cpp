/*
 * Runs queued jobs on two pools of detached threads, each pool created at its first use.
 * pool_for_kind picks the pool, start_pool_workers fills it with threads, and each thread loops in
 * run_job_worker, taking the front job and running it. The queue and the worker count have
 * separate mutexes, so starting threads does not hold up workers that are taking jobs.
 */
#include "jobs/pools.h"

#include <fmt/format.h>

#include "base/thread.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"
#include "jobs/run_job.h"

namespace quorla {

// Never destroyed: detached workers wait on them while the process exits.
JobPool& serial_pool() {
  static auto* pool = new JobPool{"quorla-serial-job", kSerialWorkers};
  return *pool;
}

JobPool& parallel_pool() {
  static auto* pool = new JobPool{"quorla-job", kParallelWorkers};
  return *pool;
}

JobPool& pool_for_kind(FileKind kind) {
  switch (kind) {
    case FileKind::image:
    case FileKind::svg:
    case FileKind::pdf:
    case FileKind::sheet:
    case FileKind::subtitle:
    case FileKind::archive:
    case FileKind::other:
      return parallel_pool();
    case FileKind::audio:
    case FileKind::video:
    case FileKind::gif:
    case FileKind::doc:
    case FileKind::slides:
      break;
  }
  return serial_pool();
}

void start_pool_workers(JobPool& pool) {
  std::lock_guard lock(pool.workers_mu);
  // The lock spans the whole loop, so two callers cannot start the same worker twice. The count
  // rises only after a successful spawn: if number 2 of 4 fails, 0 and 1 keep running and the next
  // call tries 2 again.
  while (pool.workers < pool.max_workers) {
    auto thread = spawn_thread(fmt::format("{}-{}", pool.name, pool.workers), kJobStack,
                               [&pool] { run_job_worker(pool); });
    if (!thread) {
      outlet::log("error", {{"where", "job worker spawn"}, {"error", thread.error()}});
      return;
    }
    thread->detach();
    ++pool.workers;
  }
}

void run_job_worker(JobPool& pool) {
  for (;;) {
    JobRecord job;
    {
      std::unique_lock lock(pool.queue_mu);
      // The predicate is tested before the first sleep, so a job queued before this worker started
      // is found, and a spurious wake-up just waits again.
      pool.available.wait(lock, [&] { return !pool.queue.empty(); });
      job = std::move(pool.queue.front());
      pool.queue.pop_front();
    }
    running_job_count().fetch_add(1);
    try {
      run_job_with_watchdog(std::move(job));
    } catch (...) {
      // The job's own guard covers its family; this covers the outlets, so one failing window
      // never costs the pool a worker or leaves the job counted as running.
      report_current_panic();
    }
    running_job_count().fetch_sub(1);
  }
}

// Takes no lock itself, so a caller passing a pool's queue must hold its queue_mu. For window 7,
// owners 7, none, 9, 7 split into 7, 7 and none, 9.
std::pair<JobQueue, JobQueue> split_queue_by_owner(JobQueue& queue, std::uint64_t window_id) {
  std::pair<JobQueue, JobQueue> out;
  while (!queue.empty()) {
    JobRecord job = std::move(queue.front());
    queue.pop_front();
    bool owned = job.tool && job.tool->window_id == window_id;
    (owned ? out.first : out.second).push_back(std::move(job));
  }
  return out;
}

}  // namespace quorla

// The two worker pools: a serial one for the heavy kinds (audio, video, gif, documents, slides; one
// job at a time) and a parallel one for everything else (up to four). Workers start on demand, take
// jobs in queue order and live as long as the process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "jobs/records.h"

namespace quorla {

using JobQueue = std::deque<JobRecord>;

struct JobPool {
  const char* name;  // also the prefix of its workers' names
  std::size_t max_workers;
  std::mutex queue_mu;
  JobQueue queue;
  std::condition_variable available;  // idle workers wait here, with queue_mu
  std::mutex workers_mu;
  std::size_t workers = 0;            // started so far; never decreases
};

inline constexpr std::size_t kSerialWorkers = 1;
inline constexpr std::size_t kParallelWorkers = 4;

JobPool& serial_pool();    // "quorla-serial-job"
JobPool& parallel_pool();  // "quorla-job"

// The parallel pool for image, svg, pdf, sheet, subtitle, archive and other; the serial pool for the
// rest (and for any value beyond the known kinds).
JobPool& pool_for_kind(FileKind kind);

// Tops the pool up to its maximum number of workers, named "<pool>-<n>" with 64 MiB stacks.
void start_pool_workers(JobPool& pool);

// The body of a worker thread; never returns.
[[noreturn]] void run_job_worker(JobPool& pool);

// Empties the queue front to back into (the given tool window's jobs, all the others), each in order.
std::pair<JobQueue, JobQueue> split_queue_by_owner(JobQueue& queue, std::uint64_t window_id);

}  // namespace quorla

#include "jobs/job_state.h"

namespace quorla {

// Never destroyed: detached workers may still use them while the process exits.
RunningJobs& running_jobs() {
  static auto* table = new RunningJobs;
  return *table;
}

std::mutex& submission_lock() {
  static auto* mu = new std::mutex;
  return *mu;
}

namespace {
std::atomic<std::uint64_t> g_next_job_id{1};
std::atomic<std::uint64_t> g_running_job_count{0};
std::atomic<std::uint64_t> g_cancel_generation{0};
std::atomic<bool> g_quitting{false};
}  // namespace

std::uint64_t take_job_id() { return g_next_job_id.fetch_add(1); }
std::atomic<std::uint64_t>& running_job_count() { return g_running_job_count; }
std::atomic<std::uint64_t>& cancel_generation() { return g_cancel_generation; }
std::atomic<bool>& quitting() { return g_quitting; }

}  // namespace quorla

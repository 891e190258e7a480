#include "jobs/cancel.h"

#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "jobs/clock.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"
#include "jobs/pools.h"
#include "jobs/records.h"
#include "jobs/run_ends.h"
#include "jobs/run_registry.h"

namespace quorla {
namespace {

// Cancel flags of the file actions that are running; locked inside the running-jobs lock when both
// are needed.
struct ActionTokens {
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, CancelFlag>> flags;
};

ActionTokens& action_tokens() {
  static auto* tokens = new ActionTokens;  // never destroyed: detached actions may outlive main
  return *tokens;
}

std::uint64_t action_token_count() {
  auto& tokens = action_tokens();
  std::lock_guard lock(tokens.mu);
  return tokens.flags.size();
}

// Queued jobs that never ran still get their "job" record, and a tool window learns its apply ended.
void finish_dropped_jobs(const std::vector<JobRecord>& dropped) {
  const ConverterResult cancelled = fail(kCancelledText);
  for (const auto& job : dropped) {
    record_finished_job(job, cancelled, 0.0, false);
    if (job.tool) outlet::finish_tool_apply(*job.tool, job.label, cancelled, 0.0, false);
  }
}

void drain_queue(JobPool& pool, std::vector<JobRecord>& dropped) {
  std::lock_guard lock(pool.queue_mu);
  for (auto& job : pool.queue) dropped.push_back(std::move(job));
  pool.queue.clear();
}

void take_window_jobs(JobPool& pool, std::uint64_t window_id, std::vector<JobRecord>& dropped) {
  std::lock_guard lock(pool.queue_mu);
  auto [owned, others] = split_queue_by_owner(pool.queue, window_id);
  pool.queue = std::move(others);
  for (auto& job : owned) dropped.push_back(std::move(job));
}

constexpr const char* kTrayIdle = "Quorla";

}  // namespace

CancelCounts cancel_all_jobs(std::string_view by) {
  std::vector<JobRecord> dropped;
  std::uint64_t running = 0;
  std::uint64_t actions = 0;
  std::vector<std::pair<std::uint64_t, RunCounts>> runs;
  {
    std::lock_guard submission(submission_lock());
    cancel_generation().fetch_add(1);
    drain_queue(parallel_pool(), dropped);
    drain_queue(serial_pool(), dropped);
    {
      auto& table = running_jobs();
      std::lock_guard lock(table.mu);
      for (auto& [id, job] : table.jobs) {
        if (job.cancel_flag) job.cancel_flag->store(true);
      }
      running = table.jobs.size();
      auto& tokens = action_tokens();
      std::lock_guard token_lock(tokens.mu);
      for (auto& [id, flag] : tokens.flags) flag->store(true);
      actions = tokens.flags.size();
    }
    runs = registry_take_all();
  }

  finish_dropped_jobs(dropped);
  // A run ends once the last of its jobs has written its record: the dropped ones just did, the
  // running ones do when they stop.
  for (const auto& [run_id, counts] : runs) {
    end_cancelled_run(run_id, {{"id", run_id},
                               {"ok", counts.saved},
                               {"failed", counts.failed},
                               {"skipped", counts.skipped},
                               {"cancelled", true}});
  }
  CancelCounts counts{dropped.size(), running + actions};
  outlet::log("jobs_cancelled",
              {{"by", std::string(by)}, {"queued_dropped", counts.dropped}, {"running_signalled", counts.signalled}});
  outlet::set_tray_tooltip(kTrayIdle);
  if (!quitting().load()) outlet::hide_menu_badge("cancelled");
  return counts;
}

void cancel_jobs_from_tray() { cancel_all_jobs("tray"); }

CancelCounts cancel_tool_window_jobs(std::uint64_t window_id) {
  std::vector<JobRecord> dropped;
  {
    std::lock_guard submission(submission_lock());
    take_window_jobs(parallel_pool(), window_id, dropped);
    take_window_jobs(serial_pool(), window_id, dropped);
  }
  std::uint64_t signalled = 0;
  {
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    for (auto& [id, job] : table.jobs) {
      if (job.editor_id != window_id) continue;
      if (job.cancel_flag) job.cancel_flag->store(true);
      ++signalled;
    }
  }
  finish_dropped_jobs(dropped);
  return {dropped.size(), signalled};
}

ActionCancelToken register_action_cancel_token() {
  ActionCancelToken token{make_cancel_flag(), take_job_id()};
  {
    auto& tokens = action_tokens();
    std::lock_guard lock(tokens.mu);
    tokens.flags.emplace_back(token.id, token.flag);
  }
  // A shut-down sets `quitting` before it cancels: an action registered after its cancel is
  // stopped here instead.
  if (quitting().load()) token.flag->store(true);
  return token;
}

void release_action_cancel_token(std::uint64_t id) {
  auto& tokens = action_tokens();
  std::lock_guard lock(tokens.mu);
  std::erase_if(tokens.flags, [id](const auto& entry) { return entry.first == id; });
}

std::uint64_t shutdown_jobs(std::chrono::nanoseconds timeout) {
  quitting().store(true);
  std::uint64_t queued_dropped = cancel_all_jobs("quit").dropped;
  auto busy = [] { return running_job_count().load() + action_token_count(); };
  JobInstant start = job_clock_now();
  while (busy() != 0 && job_clock_now() - start < timeout) std::this_thread::sleep_for(kShutdownPoll);
  std::uint64_t still_running = busy();
  // Runs whose jobs did not stop in time end here, before the program does.
  end_waiting_runs();
  outlet::log("jobs_shutdown", {{"queued_dropped", queued_dropped},
                                {"still_running", still_running},
                                {"ms", duration_ms(job_clock_now() - start)}});
  return still_running;
}

}  // namespace quorla

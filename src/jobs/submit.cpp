/*
 * Turns a drop or a tool window's request into JobRecords on the queue of the pool for their file
 * kind. Both entry points fill the queue while holding the submission lock and then the pool's
 * queue_mu, and wake the workers once both are released. A menu drop is first split by kind and
 * grouped into jobs, and its run is registered before anything is queued; a tool request skips
 * those steps and becomes a single job.
 */
#include "jobs/submit.h"

#include "core/file_kinds.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"
#include "jobs/pools.h"
#include "jobs/run_ends.h"
#include "jobs/run_registry.h"
#include "jobs/watchdog.h"

namespace quorla {
namespace {

// After queueing: workers up to the pool's maximum, the watchdog (once per process), then every idle
// worker woken.
void wake_pool(JobPool& pool) {
  start_pool_workers(pool);
  start_watchdog_thread();
  pool.available.notify_all();
}

}  // namespace

bool joins_inputs(MenuSection section, std::string_view label) {
  return section == kSectionTools &&
         (label == "Join" || label == "Merge" || label == "Collage" || label == "Make PDF");
}

std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> partition_inputs_by_kind(
    std::vector<std::filesystem::path> paths, FileKind kind) {
  std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> out;
  for (auto& p : paths) {
    // The kind is read before the path is moved from; push_back below leaves p unspecified.
    bool same = kind_of_path(p) == kind;
    (same ? out.first : out.second).push_back(std::move(p));
  }
  return out;
}

void submit_jobs(std::uint64_t run_id, MenuSection section, const std::string& label,
                 std::vector<std::filesystem::path> inputs, std::optional<std::filesystem::path> save_to) {
  if (inputs.empty()) {
    outlet::log("jobs_done", {{"id", run_id}, {"ok", 0}, {"failed", 0}, {"skipped", 0}});
    outlet::show_menu_result(false, kNothingToConvert, "", run_id);
    return;
  }
  // The first input sets the kind for the whole drop, and must be read before inputs is moved away
  // on the next line.
  const FileKind kind = kind_of_path(inputs.front());
  auto [matching, rest] = partition_inputs_by_kind(std::move(inputs), kind);

  std::vector<std::vector<std::filesystem::path>> groups;
  // With three matching files and one of another kind, a joining tool gets one group of three, any
  // other item three groups of one; the fourth file is only logged and counted as skipped.
  if (joins_inputs(section, label)) {
    groups.push_back(std::move(matching));
  } else {
    for (auto& p : matching) groups.push_back({std::move(p)});
  }

  for (const auto& p : rest) {
    outlet::log("job", {{"id", run_id},
                        {"in", path_text(p)},
                        {"label", label},
                        {"ok", false},
                        {"skipped", true},
                        {"out", nullptr},
                        {"ms", 0},
                        {"error", kDifferentKindText}});
  }

  JobPool& pool = pool_for_kind(kind);
  {
    std::lock_guard submission(submission_lock());
    // Registered before the first push, so the run's job count is in place before a worker can
    // take one of its jobs.
    registry_register_run(run_id, groups.size(), rest.size());
    expect_job_records(run_id, groups.size());
    // Read once, so the jobs of one drop all carry the same generation.
    std::uint64_t generation = cancel_generation().load();
    std::lock_guard queue(pool.queue_mu);
    for (auto& group : groups) {
      JobRecord job;
      job.inputs = std::move(group);
      job.save_to = save_to;
      job.label = label;
      job.job_id = take_job_id();
      job.run_id = run_id;
      job.generation = generation;
      job.section = section;
      job.kind = kind;
      pool.queue.push_back(std::move(job));
    }
  }
  wake_pool(pool);
  publish_batch_progress(true);
}

void submit_tool_job(const std::string& label, FileKind kind, std::vector<std::filesystem::path> inputs,
                     ToolWindowRequest request, std::optional<std::filesystem::path> save_to) {
  JobPool& pool = pool_for_kind(kind);
  {
    std::lock_guard submission(submission_lock());
    std::uint64_t generation = cancel_generation().load();
    std::lock_guard queue(pool.queue_mu);
    JobRecord job;
    job.inputs = std::move(inputs);
    // The window's id takes the place of a menu run id, and is copied before the next line moves
    // the request.
    job.run_id = request.window_id;
    job.tool = std::move(request);
    job.save_to = std::move(save_to);
    job.label = label;
    job.job_id = take_job_id();
    job.generation = generation;
    job.section = kSectionTools;
    job.kind = kind;
    pool.queue.push_back(std::move(job));
  }
  wake_pool(pool);
}

}  // namespace quorla

/*
 * Keeps two tallies of the menu's jobs under one mutex: one per run id, and one for the batch that
 * spans the runs. A job is registered with its run, joins the running list when it starts, updates
 * its fraction there and leaves the list when it ends; the job that completes the batch has the
 * summary composed and the registry emptied. Registration has to come before a job's end, since an
 * end measured against a total of zero closes the run at once. Log records and menu updates go out
 * after the mutex is released, from values copied under it.
 */
#include "jobs/run_registry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "jobs/clock.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"

namespace quorla {
namespace {

struct RunningFraction {
  std::string name;
  std::uint64_t job_id = 0;
  float fraction = 0.0f;
};

// `mu` guards every field. `name` and `label` belong to the job started last; the first error and
// first note are kept, while the last output is overwritten.
struct RunRegistry {
  std::mutex mu;
  std::vector<RunningFraction> running;
  std::string name;
  std::string label;
  std::optional<std::string> first_error;
  std::optional<std::filesystem::path> last_output;
  std::optional<NotedResult> first_noted;
  std::map<std::uint64_t, RunCounts> runs;
  RunCounts batch;
  std::uint64_t latest_run_id = 0;

  // The caller holds `mu`. The two pacing clocks live outside and keep running across batches.
  void empty() {
    running.clear();
    name.clear();
    label.clear();
    first_error.reset();
    last_output.reset();
    first_noted.reset();
    runs.clear();
    batch = RunCounts{};
    latest_run_id = 0;
  }
};

RunRegistry& registry() {
  // Never deleted, so a thread still running during static destruction finds a live mutex.
  static auto* r = new RunRegistry;
  return *r;
}

// Atomic because they are read and written outside the registry's lock.
std::atomic<std::uint64_t> g_last_menu_progress_ms{0};
std::atomic<std::uint64_t> g_last_progress_log_ms{0};

// NaN is caught first: std::clamp would pass it through.
float clamp_fraction(float f) { return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f; }

// Another thread may have stored a later time than this one's `now`; 100 against 105 gives 0 here,
// where the unsigned subtraction would wrap to a huge interval.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

constexpr const char* kIdleTrayTooltip = "Quorla";

}  // namespace

void registry_register_run(std::uint64_t run_id, std::uint64_t jobs, std::uint64_t skipped) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto& run = r.runs[run_id];
  // Added, not assigned: a second drop under the same run id, 2 jobs after 3, makes a total of 5.
  run.total += jobs;
  r.batch.total += jobs;
  run.skipped += skipped;
  r.batch.skipped += skipped;
  r.latest_run_id = std::max(r.latest_run_id, run_id);
}

void registry_job_started(const JobRecord& job) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (!generation_current(job.generation)) return;
    std::string name = job_name(job);
    r.running.push_back({name, job.job_id, 0.0f});
    r.name = std::move(name);
    r.label = job.label;
  }
  // Outside the block above because it locks the same non-recursive mutex.
  publish_batch_progress(true);
}

void registry_fraction(std::uint64_t job_id, std::uint64_t generation, float fraction) {
  // Dropped rather than clamped to 0, which would throw the job's progress back to the start.
  if (!std::isfinite(fraction)) return;
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (!generation_current(generation)) return;
    auto it = std::find_if(r.running.begin(), r.running.end(), [&](const auto& e) { return e.job_id == job_id; });
    // The job has already ended, or never joined the list.
    if (it == r.running.end()) return;
    it->fraction = clamp_fraction(fraction);
  }
  publish_batch_progress(false);
}

void registry_job_ended(const JobRecord& job, const ConverterResult& result, bool already_small, bool unsure,
                        const std::string& note) {
  auto& r = registry();
  std::optional<RunCounts> run_done;
  std::optional<RunSummary> summary;
  std::uint64_t summary_run = 0;
  {
    std::lock_guard lock(r.mu);
    if (!generation_current(job.generation)) return;
    if (already_small) ++r.batch.already_small;
    if (result.ok() && unsure) ++r.batch.fix_edges;
    std::erase_if(r.running, [&](const auto& e) { return e.job_id == job.job_id; });
    ++r.batch.finished;
    auto& run = r.runs[job.run_id];
    ++run.finished;
    if (result.ok()) {
      ++run.saved;
      ++r.batch.saved;
      r.last_output = result.value();
      if (!note.empty()) {
        ++r.batch.noted;
        if (!r.first_noted) {
          auto name = last_component(result.value().native());
          r.first_noted = NotedResult{name ? lossy_utf8(*name) : std::string(), note};
        }
      }
    } else {
      ++run.failed;
      ++r.batch.failed;
      if (!r.first_error) r.first_error = result.error();
    }
    // `run` refers into the map, so its counts are copied out before the erase.
    if (run.finished >= run.total) {
      run_done = run;
      r.runs.erase(job.run_id);
    }
    // The batch may outlast its runs: with runs of 2 and 3 jobs it ends at the fifth job. The
    // summary is composed first because emptying clears everything it reads.
    if (r.batch.finished >= r.batch.total) {
      summary = compose_run_summary(r.batch, r.first_error, r.last_output, r.first_noted);
      summary_run = r.latest_run_id;
      r.empty();
    }
  }
  if (run_done) {
    outlet::log("jobs_done", {{"id", job.run_id},
                              {"ok", run_done->saved},
                              {"failed", run_done->failed},
                              {"skipped", run_done->skipped}});
  }
  if (!summary) {
    publish_batch_progress(true);
    return;
  }
  outlet::set_tray_tooltip(kIdleTrayTooltip);
  outlet::clear_menu_progress();
  // Quitting still resets the tooltip and the menu's progress; only the result record and line are
  // left out.
  if (quitting().load()) return;
  outlet::log("result", {{"ok", summary->ok}, {"message", summary->message}, {"detail", summary->detail}});
  outlet::show_menu_result(summary->ok, summary->message, summary->detail, summary_run);
}

std::vector<std::pair<std::uint64_t, RunCounts>> registry_take_all() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<std::pair<std::uint64_t, RunCounts>> runs(r.runs.begin(), r.runs.end());
  r.empty();
  return runs;
}

RunCounts registry_batch_counts() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return r.batch;
}

void publish_batch_progress(bool forced) {
  if (quitting().load()) return;
  std::uint64_t now = job_clock_ms();
  nlohmann::json payload;
  std::string tooltip;
  {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // An emptied registry has nothing to show, and the division below needs a total above zero.
    if (r.batch.total == 0) return;
    float sum = 0.0f;
    for (const auto& e : r.running) sum += e.fraction;
    // Finished jobs count 1 each, running ones their fraction: with 4 jobs, 1 finished and two at
    // 0.5 and 0.25, this gives 1.75 / 4 = 0.4375.
    float fraction = clamp_fraction((sum + static_cast<float>(r.batch.finished)) / static_cast<float>(r.batch.total));
    payload = {{"done", r.batch.finished},
               {"total", r.batch.total},
               {"fraction", fraction},
               {"name", r.name},
               {"label", r.label}};
    tooltip = fmt::format("Quorla: converting {} of {}", std::min(r.batch.total, r.batch.finished + 1),
                          r.batch.total);
  }
  // A forced update also restarts the interval, so an unforced one right behind it is held back.
  if (forced || since(now, g_last_menu_progress_ms.load()) >= kMenuProgressEveryMs) {
    g_last_menu_progress_ms.store(now);
    outlet::publish_menu_progress(payload);
  }
  std::uint64_t last_log = g_last_progress_log_ms.load();
  // Forcing does not bypass this interval. Of several threads that read the same `last_log`, the
  // exchange lets one write the record.
  if (since(now, last_log) >= kProgressLogEveryMs && g_last_progress_log_ms.compare_exchange_strong(last_log, now)) {
    outlet::log("progress", {{"done", payload["done"]}, {"total", payload["total"]}, {"fraction", payload["fraction"]}});
  }
  if (forced) outlet::set_tray_tooltip(tooltip);
}

}  // namespace quorla

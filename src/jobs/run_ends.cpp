#include "jobs/run_ends.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "jobs/outlets.h"

namespace quorla {
namespace {

struct OwedRecords {
  std::uint64_t jobs = 0;             // "job" records still to come
  std::optional<nlohmann::json> end;  // the cancelled run's "jobs_done", waiting for them
};

// Nothing is logged under the lock: a record is written after the count that released it.
struct RunEndBook {
  std::mutex mu;
  std::map<std::uint64_t, OwedRecords> runs;
};

RunEndBook& run_end_book() {
  static auto* book = new RunEndBook;  // never destroyed: detached workers may end jobs while main returns
  return *book;
}

}  // namespace

void expect_job_records(std::uint64_t run_id, std::uint64_t jobs) {
  if (jobs == 0) return;
  auto& e = run_end_book();
  std::lock_guard lock(e.mu);
  e.runs[run_id].jobs += jobs;
}

void job_record_written(std::uint64_t run_id) {
  std::optional<nlohmann::json> end;
  {
    auto& e = run_end_book();
    std::lock_guard lock(e.mu);
    auto it = e.runs.find(run_id);
    if (it == e.runs.end()) return;
    if (it->second.jobs > 0) --it->second.jobs;
    if (it->second.jobs > 0) return;
    end = std::move(it->second.end);
    e.runs.erase(it);
  }
  if (end) outlet::log("jobs_done", *end);
}

void end_cancelled_run(std::uint64_t run_id, const nlohmann::json& fields) {
  {
    auto& e = run_end_book();
    std::lock_guard lock(e.mu);
    auto it = e.runs.find(run_id);
    if (it != e.runs.end() && it->second.jobs > 0) {
      it->second.end = fields;
      return;
    }
    if (it != e.runs.end()) e.runs.erase(it);
  }
  outlet::log("jobs_done", fields);
}

std::uint64_t end_waiting_runs() {
  std::vector<nlohmann::json> ends;
  {
    auto& e = run_end_book();
    std::lock_guard lock(e.mu);
    for (auto it = e.runs.begin(); it != e.runs.end();) {
      if (it->second.end) {
        ends.push_back(std::move(*it->second.end));
        it = e.runs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& fields : ends) outlet::log("jobs_done", fields);
  return ends.size();
}

}  // namespace quorla

/*
 * Derives a job's name from its first input and turns a finished job into its log record.
 * record_finished_job sends the fields to the log outlet first and only then, for a job without a
 * tool window, calls job_record_written with the run's id.
 */
#include "jobs/records.h"

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "jobs/outlets.h"
#include "jobs/run_ends.h"

namespace quorla {

std::string job_name(const JobRecord& job) {
  if (job.inputs.empty()) return {};
  auto name = last_component(job.inputs.front().native());
  return name ? lossy_utf8(*name) : std::string();
}

nlohmann::json finished_job_fields(const JobRecord& job, const ConverterResult& result, double ms, bool timed_out) {
  nlohmann::json fields = {
      {"id", job.run_id},
      {"in", job.inputs.empty() ? std::string() : path_text(job.inputs.front())},
      {"label", job.label},
      {"ok", result.ok()},
      {"ms", ms},
  };
  // Both branches set "out" and "error", one of them null, so readers find both keys in each
  // record; "timed_out" appears only on failure.
  if (result.ok()) {
    fields["out"] = path_text(result.value());
    fields["error"] = nullptr;
  } else {
    fields["out"] = nullptr;
    fields["error"] = result.error();
    fields["timed_out"] = timed_out;
  }
  // "in" carries just the first path; a job with three inputs also lists all three here, the first
  // included.
  if (job.inputs.size() > 1) {
    auto inputs = nlohmann::json::array();
    for (const auto& p : job.inputs) inputs.push_back(path_text(p));
    fields["inputs"] = std::move(inputs);
  }
  if (job.tool) fields["editor"] = job.tool->window_id;
  return fields;
}

void record_finished_job(const JobRecord& job, const ConverterResult& result, double ms, bool timed_out) {
  outlet::log("job", finished_job_fields(job, result, ms, timed_out));
  if (!job.tool) job_record_written(job.run_id);
}

}  // namespace quorla

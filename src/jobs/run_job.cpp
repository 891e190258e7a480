#include "jobs/run_job.h"

#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/thread.h"
#include "core/output.h"
#include "core/after_result.h"
#include "core/log.h"
#include "jobs/clock.h"
#include "jobs/dispatch.h"
#include "jobs/job_progress.h"
#include "jobs/job_state.h"
#include "jobs/outlets.h"
#include "jobs/run_registry.h"

namespace quorla {
namespace {

bool is_av_kind(FileKind kind) { return kind == FileKind::audio || kind == FileKind::video || kind == FileKind::gif; }

ConverterResult cancelled() { return fail(kCancelledText); }

// The family call, with the job's context: its progress, its cancel flag and its "Save to" folder.
// Whatever escapes the family is the panic of this job alone: the worker goes on with its next job.
// `note` receives what the converter said beside its result.
ConverterResult dispatch_guarded(const JobRecord& job, const CancelFlag& flag, std::string& note) {
  auto state = std::make_shared<JobProgressState>();
  state->tool_window = job.tool;
  state->job_id = job.job_id;
  state->generation = job.generation;
  const JobContext context = job_context_with_folder(make_job_sink(state, flag), job.save_to);

  std::optional<ConverterResult> result;
  try {
    result = dispatch_to_family(job, context);
  } catch (...) {
    report_current_panic();
  }
  note = context.note_text();
  return result ? std::move(*result) : ConverterResult(fail(kEnginePanicked));
}

// A failure that ran out of room names the folder that is full: the private temp folder when the
// job's intermediates did, else the folder its results go to.
ConverterResult with_full_folder_named(const JobRecord& job, ConverterResult result) {
  if (result.ok() || result.error() == kCancelledText) return result;
  const std::string headline = message_headline(result.error());
  std::optional<std::filesystem::path> folder;
  if (headline == "Quorla cannot use its temp folder." || headline == "Could not write an intermediate file.") {
    if (auto root = temp_root()) folder = *root;
  } else if (job.save_to && !job.save_to->empty()) {
    folder = *job.save_to;
  } else if (!job.inputs.empty() && job.inputs.front().has_parent_path()) {
    folder = job.inputs.front().parent_path();
  }
  if (!folder) return result;
  // A writer that failed without the system's reason (a library's own code) on a full folder.
  const bool write_failed = headline.starts_with("Could not save") || headline.starts_with("Could not write");
  return fail(explain_full_folder(result.error(), *folder, write_failed));
}

// The cut-out's doubt score, logged; true when the edges should be fixed in Erase.
bool cutout_in_doubt(const JobRecord& job, const std::filesystem::path& output) {
  auto take = family_entries()->take_cutout_doubt;
  std::optional<float> score = take ? take(output) : std::nullopt;
  if (!score) return false;
  float s = *score;
  float rounded = std::round(s * 1000.0f) / 1000.0f;
  nlohmann::json doubt = std::isfinite(rounded) ? nlohmann::json(static_cast<double>(rounded)) : nlohmann::json();
  bool unsure = s > kCutoutDoubtLimit;
  outlet::log("cutout", {{"id", job.run_id}, {"doubt", doubt}, {"unsure", unsure}});
  return unsure;
}

}  // namespace

ConverterResult watchdog_verdict(const ConverterResult& result) {
  std::string detail;
  if (result.ok()) {
    detail = "finished after the watchdog fired: " + path_text(result.value());
  } else {
    detail = result.error();
    for (auto& c : detail) {
      if (c == '\n') c = ' ';
    }
  }
  return fail(std::string(kTimedOutText) + "\nwatchdog: " + detail);
}

bool is_already_small(const std::filesystem::path& input, const std::filesystem::path& output) {
  std::error_code e1, e2;
  auto in = std::filesystem::file_size(input, e1);
  auto out = std::filesystem::file_size(output, e2);
  return !e1 && !e2 && in <= out;
}

void run_job_with_watchdog(JobRecord job) {
  // Registration: from here the watchdog and the cancellations can reach the job.
  CancelFlag flag = make_cancel_flag();
  {
    JobInstant started = job_clock_now();
    RunningJob entry;
    if (job.tool) entry.editor_id = job.tool->window_id;
    entry.started = started;
    entry.last_change = started;
    entry.cancel_flag = flag;
    entry.av = is_av_kind(job.kind);
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    table.jobs.insert_or_assign(job.job_id, std::move(entry));
  }

  JobInstant t0{};
  std::optional<ConverterResult> result;
  std::string note;
  // What the converter leaves for after the result is kept under the job's cancel flag, held here
  // until it has run.
  const CancelFlag after_result = flag;
  open_after_result(after_result);
  if (!generation_current(job.generation)) {
    // Queued before "Cancel conversions": ends as cancelled, counted nowhere.
    t0 = job_clock_now();
    result = cancelled();
  } else {
    if (job.tool) outlet::report_tool_progress(*job.tool, 0.0f);
    else registry_job_started(job);
    t0 = job_clock_now();
    if (flag->load()) result = cancelled();
    else result = with_full_folder_named(job, dispatch_guarded(job, flag, note));
  }

  bool fired = false;
  {
    auto& table = running_jobs();
    std::lock_guard lock(table.mu);
    if (auto it = table.jobs.find(job.job_id); it != table.jobs.end()) {
      fired = it->second.fired;
      table.jobs.erase(it);
    }
  }
  flag.reset();
  if (fired) result = watchdog_verdict(*result);

  double ms = duration_ms(job_clock_now() - t0);
  record_finished_job(job, *result, ms, fired);

  bool current = generation_current(job.generation);
  const bool counted = current && result->ok();
  if (counted) outlet::count_conversion(job.section, job.kind);

  bool already_small = false;
  bool unsure = false;
  if (result->ok()) {
    if (job.label == "Compress" && !job.inputs.empty()) already_small = is_already_small(job.inputs.front(), result->value());
    else if (job.label == "Remove background") unsure = cutout_in_doubt(job, result->value());
  }

  if (job.tool) {
    outlet::finish_tool_apply(*job.tool, job.label, *result, ms, already_small,
                              result->ok() && !fired ? note : std::string());
  } else if (current) {
    registry_job_ended(job, *result, already_small, unsure, result->ok() && !fired ? note : std::string());
  }

  // The result is out: what remains (the counters' file, the job's scratch files) costs the user no
  // wait. Still on this worker, so a shut-down that waits for running jobs waits for it too.
  if (counted) outlet::save_counters();
  try {
    run_after_result(after_result);
  } catch (...) {
    report_current_panic();
  }
}

}  // namespace quorla

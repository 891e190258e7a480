// What a pool worker does with one job, from taking it off the queue to its logged, counted and
// shown end: registration in the running-jobs table, the stale and cancel tests, the family call
// under a panic guard, the watchdog's verdict and the end towards the menu or the tool window.
#pragma once

#include <filesystem>
#include <optional>

#include "core/progress.h"
#include "jobs/records.h"

namespace quorla {

inline constexpr const char* kEnginePanicked = "Something went wrong.\nengine panicked";
inline constexpr const char* kTimedOutText = "This took too long and was stopped.";
// A cut-out whose doubt score is above this is offered for fixing in Erase.
inline constexpr float kCutoutDoubtLimit = 0.027f;

void run_job_with_watchdog(JobRecord job);

// The failure that replaces a result when the watchdog stopped the job.
ConverterResult watchdog_verdict(const ConverterResult& result);

// "Compress" outputs that are not smaller than their input; false when a size cannot be read.
bool is_already_small(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace quorla

// Work a job leaves for after its result is shown (its scratch files go), so the user never waits
// for it. The job runner opens a job's list before the converter runs and runs the list on the same
// worker once the result is out; the list belongs to the job's cancel flag, which is the job's own
// and reaches every thread the converter fans out to with its context. Without a runner (queries,
// tests, a converter called directly) the work runs at once. Safe from any thread.
#pragma once

#include <functional>

#include "core/progress.h"

namespace quorla {

// Runs `work` after the result of the job `sink` belongs to, or now when no runner holds its list.
void after_result_shown(const ProgressSink& sink, std::function<void()> work);

// For the job runner: opens the list of the job with this cancel flag, and runs and closes it.
void open_after_result(const CancelFlag& flag);
void run_after_result(const CancelFlag& flag);

}  // namespace quorla

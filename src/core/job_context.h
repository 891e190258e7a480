// What one job hands to its converter for the length of one call: where progress goes and whether
// the job was cancelled (it is the job's progress sink), and the folder its results go to. It
// travels explicitly, as an argument, so work a converter fans out to worker threads (pages, rows,
// tiles) sees the same folder and the same cancel flag: hand those threads the context (or a copy),
// never rely on the calling thread. A helper that only reports progress may keep taking
// `const ProgressSink&`: a context passes as one.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "core/progress.h"

namespace quorla {

struct JobContext : ProgressSink {
  // The folder the user picked with "Save to"; none: every result goes beside its source.
  std::optional<std::filesystem::path> output_folder;

  bool cancelled() const { return is_cancelled(*this); }
};

// A context that reports nowhere, is never cancelled and places results beside their sources
// (queries, tests).
inline JobContext null_job_context() { return JobContext{null_progress_sink(), std::nullopt}; }

// The sink's job with results going to `folder` (an empty path counts as none).
inline JobContext job_context_with_folder(ProgressSink sink, std::optional<std::filesystem::path> folder) {
  if (folder && folder->empty()) folder.reset();
  return JobContext{std::move(sink), std::move(folder)};
}

}  // namespace quorla

// What one job hands to its converter for the length of one call: where progress goes and whether
// the job was cancelled (it is the job's progress sink), and the folder its results go to. It
// travels explicitly, as an argument, so work a converter fans out to worker threads (pages, rows,
// tiles) sees the same folder and the same cancel flag: hand those threads the context (or a copy),
// never rely on the calling thread. A helper that only reports progress may keep taking
// `const ProgressSink&`: a context passes as one.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/progress.h"

namespace quorla {

// What a converter says beside a result that is complete but not whole (archive entries renamed or
// left out, "3 entries renamed (...)."): the job runner shows it after "Saved". One per job, shared by
// every copy of its context, so a worker thread may add to it too.
struct ResultNote {
  mutable std::mutex mu;
  std::string text;
};

struct JobContext : ProgressSink {
  // The folder the user picked with "Save to"; none: every result goes beside its source.
  std::optional<std::filesystem::path> output_folder;
  std::shared_ptr<ResultNote> note = std::make_shared<ResultNote>();

  bool cancelled() const { return is_cancelled(*this); }
  // Adds a sentence to the job's note (after a space when it has one already).
  void add_note(std::string_view sentence) const {
    if (!note || sentence.empty()) return;
    std::lock_guard lock(note->mu);
    if (!note->text.empty()) note->text += ' ';
    note->text += sentence;
  }
  std::string note_text() const {
    if (!note) return {};
    std::lock_guard lock(note->mu);
    return note->text;
  }
};

// A context that reports nowhere, is never cancelled and places results beside their sources
// (queries, tests).
inline JobContext null_job_context() { return JobContext{null_progress_sink(), std::nullopt, std::make_shared<ResultNote>()}; }

// The sink's job with results going to `folder` (an empty path counts as none).
inline JobContext job_context_with_folder(ProgressSink sink, std::optional<std::filesystem::path> folder) {
  if (folder && folder->empty()) folder.reset();
  return JobContext{std::move(sink), std::move(folder), std::make_shared<ResultNote>()};
}

}  // namespace quorla

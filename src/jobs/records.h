// The records every part of the job system works on: the queued job, what a tool window attaches to
// it, and the "job" log record that closes every job, finished or dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "core/file_kinds.h"
#include "core/menu_order.h"
#include "core/progress.h"

namespace quorla {

// The sections a job can come from (actions never produce jobs), by their former names.
inline constexpr MenuSection kSectionConvert = MenuSection::Convert;
inline constexpr MenuSection kSectionTools = MenuSection::Tools;
inline constexpr MenuSection kSectionActions = MenuSection::Actions;

// What a tool window attaches to the job its apply submits.
struct ToolWindowRequest {
  std::string window;                  // the window's label: "tool:progress" and "tool:done" go there
  std::filesystem::path cache_folder;  // handed to the tool as its folder
  nlohmann::json settings;             // the tool settings sent by the page's apply
  std::uint64_t window_id = 0;         // becomes the job's run id; selects the window's jobs on cancel
};

// One queued job: owned by its pool's queue until a worker takes it, then by the running job.
struct JobRecord {
  std::vector<std::filesystem::path> inputs;  // at least one; for a drop all of the kind in `kind`
  std::optional<ToolWindowRequest> tool;      // only for jobs of a tool window
  std::optional<std::filesystem::path> save_to;
  std::string label;                          // a convert-to format name or a tool name
  std::uint64_t job_id = 0;
  std::uint64_t run_id = 0;                   // the menu showing of a drop, or the tool window's id
  std::uint64_t generation = 0;               // cancel generation read at submission
  MenuSection section = MenuSection::Convert;
  FileKind kind = FileKind::image;            // the kind of the inputs
};

// The file name of the job's first input as text; empty when there is none.
std::string job_name(const JobRecord& job);

// The "job" log record of a finished or dropped job.
nlohmann::json finished_job_fields(const JobRecord& job, const ConverterResult& result, double ms, bool timed_out);
void record_finished_job(const JobRecord& job, const ConverterResult& result, double ms, bool timed_out);

}  // namespace quorla

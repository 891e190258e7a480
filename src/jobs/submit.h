// The two ways jobs enter the pools: a drop on the menu (one job per file, or one for all files of
// the joining tools) and the apply of a tool window (one job with the window's request attached).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/records.h"

namespace quorla {

inline constexpr const char* kNothingToConvert = "Nothing to convert here.";
inline constexpr const char* kDifferentKindText = "Different kind of file than the first one.";

// A drop of `inputs` on the item `label` of `section` in the menu showing `run_id`. Files of another
// kind than the first are logged as skipped; the run is registered and its progress published.
void submit_jobs(std::uint64_t run_id, MenuSection section, const std::string& label,
                 std::vector<std::filesystem::path> inputs, std::optional<std::filesystem::path> save_to);

// A tool window's apply: one job for all its inputs, reporting to the window and never to the menu.
void submit_tool_job(const std::string& label, FileKind kind, std::vector<std::filesystem::path> inputs,
                     ToolWindowRequest request, std::optional<std::filesystem::path> save_to);

// (paths of the kind, the rest), both in input order.
std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> partition_inputs_by_kind(
    std::vector<std::filesystem::path> paths, FileKind kind);

// Whether a drop on this tools item makes one job of all files.
bool joins_inputs(MenuSection section, std::string_view label);

}  // namespace quorla

// The Erase tool in a job: every finished step of the Erase window replayed at full size and saved.
// Quick after an editing session: the session's picture is taken as it is when it holds exactly
// these steps, and every step whose file is in the window's editor folder is read, not computed.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/job_context.h"
#include "image/job.h"

namespace quorla {

// "<stem> erased.<ext>"; a PNG named as a Remove background result after a "cutout" step; a
// cut-out source is itself replaced by a complete new PNG.
Result<std::filesystem::path> run_erase_tool(const std::filesystem::path& input, const nlohmann::json& settings,
                                             const std::optional<std::filesystem::path>& editor_folder,
                                             const JobContext& context, ImageJob& job);

}  // namespace quorla

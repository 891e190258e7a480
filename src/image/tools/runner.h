// The image tools' entry: `run_image_tool_request` checks a tool job and sends it on its route;
// `apply_image_tool` runs a per-file tool on one opened image job (the job is released, and with
// it every scratch file, when the call returns).
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/job_context.h"
#include "core/tool_request.h"
#include "image/job.h"

namespace quorla {

Result<std::filesystem::path> apply_image_tool(std::string_view tool, const nlohmann::json& settings,
                                               const JobContext& context, const ToolRequest& request, ImageJob job);

Result<std::filesystem::path> run_image_tool_request(const ToolRequest& request, const JobContext& context);

// Edit: decode (16-bit kept for PNG and TIFF), adjust at full size, save "<stem> edited.<ext>".
Result<std::filesystem::path> run_edit_tool(const nlohmann::json& settings, const JobContext& context, ImageJob& job);

}  // namespace quorla

// Entry points of the data family for the job system: subtitles, tables and archives.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_data(const std::filesystem::path& input, std::string_view label, const JobContext& job);
ConverterResult run_data_tool(const ToolRequest& request, const JobContext& job);

}  // namespace quorla

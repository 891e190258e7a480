// The audio and video family's entries for the job system: a conversion of one file to a target label, and its tools.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_media(const std::filesystem::path& input, std::string_view label, const JobContext& job);
ConverterResult run_media_tool_shim(const ToolRequest& request, const JobContext& job);

}  // namespace quorla

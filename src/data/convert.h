// The data family's entries for the job system: a conversion of one file to a target label, and its tools.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_data(const std::filesystem::path& input, std::string_view label, const ProgressSink& sink);
ConverterResult run_data_tool(const ToolRequest& request, const ProgressSink& sink);
// The data family has no tool window: every query is refused.
Result<nlohmann::json> answer_data_query(const std::string& kind);

}  // namespace quorla

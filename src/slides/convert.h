// Entry points of the presentation family for the job system: one .pptx to one PDF, or to one
// picture per slide. When the office suite is installed it converts first; otherwise, or when it
// fails for any reason but a cancel or a password, our own renderer draws the slides.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_presentation(const std::filesystem::path& input, std::string_view label, const JobContext& job);
// Slides have no tools: "{} is not available for slides." with the tool's label.
ConverterResult format_slides_target_error(const ToolRequest& request, const JobContext& job);
// Every tool-window query on a slides file: the same message with the query's kind.
Result<nlohmann::json> refuse_slides_query(std::string_view query_kind);

}  // namespace quorla

// Entry points of the document family for the job system: a conversion of one document (or of a
// spreadsheet to PDF) to a target label, the family's tool entry and its tool-window query answer.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_document(const std::filesystem::path& input, std::string_view label, const JobContext& job);
// Every tool request: "{tool} is not available for documents."
ConverterResult format_documents_target_error(const ToolRequest& request, const JobContext& job);
// Every tool-window query: "{kind} is not available for documents."
Result<nlohmann::json> answer_documents_query(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                              const nlohmann::json& settings, const std::filesystem::path& cache_folder,
                                              const CancelFlag& cancel = nullptr);

}  // namespace quorla

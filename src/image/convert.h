// The image family's entries for the job system: a conversion of one file to a target label, and
// the forwarding entries of the image tools, their queries and the AI tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

// Decodes the source to an intermediate, encodes the target, places the result beside the source
// (or in the job's output folder). Progress 0, 0.3, 0.6, then 1.0 on success.
ConverterResult convert_image(const std::filesystem::path& input, std::string_view label, const JobContext& job);
ConverterResult forward_image_tool_job(const ToolRequest& request, const JobContext& job);

// The doubt score the background remover noted for a finished output (its note is removed), if any.
std::optional<float> take_cutout_doubt_shim(const std::filesystem::path& output);

// The image family's answer to a tool page's query.
Result<nlohmann::json> forward_image_query(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                           const nlohmann::json& settings,
                                           const std::optional<std::filesystem::path>& cache_folder,
                                           const CancelFlag& cancel);

// An eraser window that had this file open has closed: its cached state can go.
void forward_eraser_forget(const std::filesystem::path& path);

}  // namespace quorla

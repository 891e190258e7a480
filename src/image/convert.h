// The image family's entries for the job system: a conversion of one file to a target label, and its tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/progress.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_image(const std::filesystem::path& input, std::string_view label, const ProgressSink& sink);
ConverterResult forward_image_tool_job(const ToolRequest& request, const ProgressSink& sink);

// The doubt score the background remover noted for a finished output (its note is removed), if any.
std::optional<float> take_cutout_doubt_shim(const std::filesystem::path& output);

}  // namespace quorla

// Entry points of the image family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "image/convert.h"

#include <fmt/format.h>

namespace quorla {

ConverterResult convert_image(const std::filesystem::path&, std::string_view label, const ProgressSink&) {
  return fail(fmt::format("Quorla cannot convert images to {} yet.", label));
}

ConverterResult forward_image_tool_job(const ToolRequest& request, const ProgressSink&) {
  return fail(fmt::format("{} is not available for this file.", request.tool));
}

std::optional<float> take_cutout_doubt_shim(const std::filesystem::path&) { return std::nullopt; }

}  // namespace quorla

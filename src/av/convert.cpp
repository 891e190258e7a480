// Entry points of the audio and video family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "av/convert.h"

#include <fmt/format.h>

namespace quorla {

ConverterResult convert_media(const std::filesystem::path&, std::string_view label, const JobContext&) {
  return fail(fmt::format("Quorla cannot convert this file to {}.", label));
}

ConverterResult run_media_tool_shim(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not available for this file.", request.tool));
}

}  // namespace quorla

// Entry points of the presentation family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "slides/convert.h"

#include <fmt/format.h>

namespace quorla {

ConverterResult convert_presentation(const std::filesystem::path&, std::string_view label, const JobContext&) {
  return fail(fmt::format("Slides cannot be converted to {}.", label));
}

ConverterResult format_slides_target_error(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not available for slides.", request.tool));
}

}  // namespace quorla

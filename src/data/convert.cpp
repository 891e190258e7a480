// Entry points of the data family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "data/convert.h"

#include <fmt/format.h>

namespace quorla {

ConverterResult convert_data(const std::filesystem::path&, std::string_view label, const JobContext&) {
  return fail(fmt::format("Quorla cannot turn this file into {}.", label));
}

ConverterResult run_data_tool(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not a tool for this file.", request.tool));
}

}  // namespace quorla

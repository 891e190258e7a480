// Entry points of the data family: the converter is picked by the input's kind, and the job's
// progress sink is handed on unchanged.
#include "data/convert.h"

#include <fmt/format.h>

#include "core/formats.h"
#include "data/subtitles.h"

namespace quorla {

ConverterResult convert_data(const std::filesystem::path& input, std::string_view label, const ProgressSink& sink) {
  switch (kind_of_path(input)) {
    case FileKind::subtitle:
      return subtitles_convert(input, label, sink);
    default:
      return fail(fmt::format("Quorla cannot turn this file into {}.", label));
  }
}

ConverterResult run_data_tool(const ToolRequest& request, const ProgressSink&) {
  return fail(fmt::format("{} is not a tool for this file.", request.tool));
}

}  // namespace quorla

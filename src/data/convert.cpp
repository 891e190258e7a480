// Entry points of the data family: the converter is picked by the input's kind, and the job's
// progress sink is handed on unchanged.
#include "data/convert.h"

#include <fmt/format.h>

#include "core/formats.h"
#include "data/archive_convert.h"
#include "data/sheet_convert.h"
#include "data/subtitles.h"

namespace quorla {

ConverterResult convert_data(const std::filesystem::path& input, std::string_view label, const ProgressSink& sink) {
  switch (kind_of_path(input)) {
    case FileKind::subtitle:
      return subtitles_convert(input, label, sink);
    case FileKind::archive:
      return archive_convert(input, label, sink);
    case FileKind::sheet:
      return sheet_convert(input, label, sink);
    default:
      return fail(fmt::format("Quorla cannot turn this file into {}.", label));
  }
}

ConverterResult run_data_tool(const ToolRequest& request, const ProgressSink& sink) {
  if (request.inputs.empty()) return fail("No file was given.");
  if (request.tool != "Extract") return fail(fmt::format("{} is not a tool for this file.", request.tool));
  if (kind_of_path(request.inputs.front()) != FileKind::archive) return fail("Only archives can be unpacked.");
  return archive_extract(request.inputs.front(), sink);
}

Result<nlohmann::json> answer_data_query(const std::string& kind) {
  return fail(fmt::format("This file has no editor.\nunknown query {} for quorla-data", kind));
}

}  // namespace quorla

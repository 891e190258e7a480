// Entry points of the data family: a drop goes to the converter of its file kind; the one tool
// unpacks an archive.
#include "data/convert.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "data/archive_convert.h"
#include "data/sheet_convert.h"
#include "data/subtitles.h"

namespace quorla {

ConverterResult convert_data(const std::filesystem::path& input, std::string_view label, const JobContext& job) {
  switch (kind_of_path(input)) {
    case FileKind::subtitle:
      return subtitles_convert(input, label, job);
    case FileKind::archive:
      return archive_convert(input, label, job);
    case FileKind::sheet:
      return sheet_convert(input, label, job);
    default:
      return fail(fmt::format("Quorla cannot turn this file into {}.", label));
  }
}

ConverterResult run_data_tool(const ToolRequest& request, const JobContext& job) {
  if (request.inputs.empty()) return fail("No file was given.");
  if (request.tool != "Extract") return fail(fmt::format("{} is not a tool for this file.", request.tool));
  if (kind_of_path(request.inputs.front()) != FileKind::archive) return fail("Only archives can be unpacked.");
  return archive_extract(request.inputs.front(), job);
}

}  // namespace quorla

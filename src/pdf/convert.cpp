// Entry points of the PDF family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "pdf/convert.h"

#include <fmt/format.h>

namespace quorla {

ConverterResult convert_pdf(const std::filesystem::path&, std::string_view label, const JobContext&) {
  return fail(fmt::format("Quorla cannot turn a PDF into {} yet.", label));
}

ConverterResult run_pdf_tool(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} does not work on PDFs.", request.tool));
}

}  // namespace quorla

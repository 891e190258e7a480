// Entry points of the document family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "doc/convert.h"

#include <fmt/format.h>

#include "doc/office_pdf.h"

namespace quorla {

ConverterResult convert_document(const std::filesystem::path& path, std::string_view label, const JobContext& job) {
  if (label == "PDF") {
    if (auto office = office_first_pdf(path, job)) return std::move(*office);
  }
  return fail(fmt::format("Documents cannot be converted to {}.", label));
}

ConverterResult format_documents_target_error(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not available for documents.", request.tool));
}

}  // namespace quorla

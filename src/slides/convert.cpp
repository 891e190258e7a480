// Entry points of the presentation family. The converters land family by family; until then every
// label gets the family's answer for a label it does not make.
#include "slides/convert.h"

#include <fmt/format.h>

#include "core/formats.h"
#include "core/office/office.h"
#include "slides/office_pdf.h"

namespace quorla {

ConverterResult convert_presentation(const std::filesystem::path& path, std::string_view label,
                                     const ProgressSink& sink) {
  if (label == "PDF" && (installed_office_apps() & office_app_bit(OfficeApp::PowerPoint))) {
    auto office = convert_presentation_with_office(path, sink);
    if (office || office_failure_ends_job(office.error())) return office;
  }
  return fail(fmt::format("Slides cannot be converted to {}.", label));
}

ConverterResult format_slides_target_error(const ToolRequest& request, const ProgressSink&) {
  return fail(fmt::format("{} is not available for slides.", request.tool));
}

}  // namespace quorla

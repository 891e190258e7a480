// The presentation family's entry: the label, the Office road, and our own renderer.
#include "slides/convert.h"

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/office/office.h"
#include "slides/file_bytes.h"
#include "slides/office_pdf.h"
#include "slides/pdf_output.h"
#include "slides/picture_output.h"

namespace quorla {

ConverterResult convert_presentation(const std::filesystem::path& input, std::string_view label,
                                     const JobContext& job) {
  std::string_view extension;
  if (label == "PDF") extension = "pdf";
  else if (label == "JPG") extension = "jpg";
  else if (label == "PNG") extension = "png";
  else return fail(fmt::format("Slides cannot be converted to {}.", label));

  if (installed_office_apps() & office_app_bit(OfficeApp::PowerPoint)) {
    auto office = convert_presentation_with_office(input, extension, job);
    if (office || office_failure_ends_job(office.error())) return office;
    // Any other failure of the Office road is dropped: our own renderer takes over.
  }
  if (job.cancelled()) return fail(kCancelledText);
  auto bytes = read_file_bytes(input);
  if (!bytes) return fail(fmt::format("Could not read the presentation.\n{}", bytes.error()));
  if (extension == "pdf") return convert_slides_to_pdf(std::move(*bytes), input, job);
  return convert_slides_to_pictures(std::move(*bytes), input, extension, job);
}

ConverterResult format_slides_target_error(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not available for slides.", request.tool));
}

Result<nlohmann::json> refuse_slides_query(std::string_view query_kind) {
  return fail(fmt::format("{} is not available for slides.", query_kind));
}

}  // namespace quorla

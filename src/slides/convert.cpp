// The presentation family's entry: the label, the Office road, and our own renderer.
#include "slides/convert.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "core/office/office.h"
#include "slides/file_bytes.h"
#include "slides/office_pdf.h"
#include "slides/targets.h"

namespace quorla {

ConverterResult convert_presentation(const std::filesystem::path& input, std::string_view label,
                                     const JobContext& job) {
  const SlidesTarget* target = find_slides_target(label);
  if (!target) return fail(fmt::format("Slides cannot be converted to {}.", label));

  if (installed_office_apps() & office_app_bit(OfficeApp::PowerPoint)) {
    auto office = convert_presentation_with_office(input, target->extension, job);
    if (office || office_failure_ends_job(office.error())) return office;
    // Any other failure of the Office road is dropped: our own renderer takes over.
  }
  if (job.cancelled()) return fail(kCancelledText);
  auto bytes = read_file_bytes(input);
  if (!bytes) return fail(fmt::format("Could not read the presentation.\n{}", bytes.error()));
  return target->make(std::move(*bytes), input, *target, job);
}

ConverterResult format_slides_target_error(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not available for slides.", request.tool));
}

Result<nlohmann::json> refuse_slides_query(std::string_view query_kind) {
  return fail(fmt::format("{} is not available for slides.", query_kind));
}

}  // namespace quorla

#include "slides/office_pdf.h"

#include <fmt/format.h>

#include "core/office/office.h"
#include "core/output.h"
#include "platform/os_error.h"

namespace quorla {

namespace fs = std::filesystem;

ConverterResult convert_presentation_with_office(const fs::path& source, const ProgressSink& sink) {
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  struct RemoveScratch {
    fs::path path;
    ~RemoveScratch() { remove_file_quietly(path); }
  } remove_scratch{*scratch};
  if (auto office = office_convert_to_pdf(OfficeApp::PowerPoint, source, *scratch, sink.cancel_flag); !office) {
    return office.take_error();
  }
  auto output = make_temp_output_path(source, "pdf");
  if (!output) return output.take_error();
  if (int e = move_file_across(*scratch, *output); e != 0) {
    remove_file_quietly(*output);
    return fail(fmt::format("Could not save the PDF.\n{}", os_error_text(e)));
  }
  return place_output_file(*output, source, "", "pdf");
}

bool office_failure_ends_job(const std::string& message) {
  static constexpr std::string_view kPassword = "This file has a password.";
  return message == kCancelledText || message.rfind(kPassword, 0) == 0;
}

}  // namespace quorla

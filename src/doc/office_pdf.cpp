#include "doc/office_pdf.h"

#include <sys/stat.h>

#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPasswordText = "This file has a password.";

// Which Office component converts this file first, if any.
std::optional<OfficeApp> office_for(const fs::path& source) {
  const FileKind kind = kind_of_path(source);
  if (kind == FileKind::sheet) return OfficeApp::Excel;
  const std::string ext = lowercase_extension(source);
  if (kind == FileKind::doc && (ext == "docx" || ext == "rtf")) return OfficeApp::Word;
  return std::nullopt;
}

}  // namespace

Result<bool> convert_with_office(OfficeApp app, const fs::path& source, const fs::path& destination,
                                 const ProgressSink& progress) {
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  const Status office = office_convert_to_pdf(app, source, *scratch, progress.cancel_flag);
  bool converted = false;
  struct stat st {};
  if (office.ok() && ::stat(scratch->c_str(), &st) == 0 && st.st_size > 0) {
    converted = move_file_across(*scratch, destination) == 0;
  }
  remove_file_quietly(*scratch);
  if (converted) return true;
  remove_file_quietly(destination);
  if (is_cancelled(progress)) return fail(kCancelledText);
  if (!office.ok() && office.error().rfind(kPasswordText, 0) == 0) {
    return office.take_error();
  }
  return false;
}

std::optional<ConverterResult> office_first_pdf(const fs::path& source, const JobContext& job) {
  const auto app = office_for(source);
  if (!app || !(installed_office_apps() & office_app_bit(*app))) return std::nullopt;
  job.report(0);
  auto scratch = make_temp_output_path(source, "pdf", job);
  if (!scratch) return ConverterResult(scratch.take_error());
  auto converted = convert_with_office(*app, source, *scratch, job);
  if (!converted) {
    remove_file_quietly(*scratch);
    return ConverterResult(converted.take_error());
  }
  if (!*converted) return std::nullopt;
  auto placed = place_output_file(*scratch, source, "", "pdf", job);
  if (placed) job.report(1);
  return placed;
}

}  // namespace quorla

#include "doc/office_pdf.h"

#include <sys/stat.h>

#include "core/file_kinds.h"
#include "core/output.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPasswordText = "This file has a password.";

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

}  // namespace quorla

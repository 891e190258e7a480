#include "doc/office_pdf.h"

#include <sys/stat.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "formats/office_package.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPasswordText = "This file has a password.";

}  // namespace

Result<bool> convert_with_office(OfficeApp app, const fs::path& source, const fs::path& destination,
                                 const ProgressSink& progress) {
  // A package beyond our readers' budgets is not handed over: our own road reads it within them and
  // answers with its message.
  if (!check_office_package(source)) return false;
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

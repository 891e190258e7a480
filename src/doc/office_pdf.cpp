#include "doc/office_pdf.h"

#include <sys/stat.h>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "doc/docx_reader.h"
#include "doc/rtf_reader.h"
#include "core/output.h"
#include "formats/office_package.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPasswordText = "This file has a password.";

// What our own road would refuse, or cut to its budget, is not handed to the office suite either:
// our road answers for it, within the budgets (core/budgets.h). A workbook is read by our own
// reader before the office suite is tried at all (convert.cpp), so only its package is checked here.
bool within_our_budgets(OfficeApp app, const fs::path& source) {
  if (!check_office_package(source)) return false;
  const std::string ext = lowercase_extension(source);
  if (app == OfficeApp::Word && ext == "docx") return check_docx_nesting(source).ok();
  if (app == OfficeApp::Word && ext == "rtf") return check_rtf_nesting(source).ok();
  return true;
}

}  // namespace

Result<bool> convert_with_office(OfficeApp app, const fs::path& source, const fs::path& destination,
                                 const ProgressSink& progress) {
  if (!within_our_budgets(app, source)) return false;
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

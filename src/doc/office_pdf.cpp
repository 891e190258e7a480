#include "doc/office_pdf.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "doc/docx_reader.h"
#include "doc/rtf_reader.h"
#include "core/output.h"
#include "formats/office_package.h"
#include "formats/workbook_check.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPasswordText = "This file has a password.";

// Lines of a delimited file, as a spreadsheet program counts its rows (blank lines too; line feeds,
// or carriage returns in a file without a line feed), up to `most` + 1.
std::uint64_t count_text_lines(const fs::path& path, std::uint64_t most) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  std::uint64_t feeds = 0, returns = 0;
  bool pending = false;  // text after the last line end
  while (in && feeds <= most) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      feeds += buffer[i] == '\n';
      returns += buffer[i] == '\r';
    }
    if (got > 0) pending = buffer[got - 1] != '\n' && buffer[got - 1] != '\r';
  }
  return (feeds > 0 ? feeds : returns) + (pending ? 1 : 0);
}

// LibreOffice Calc keeps at most kOfficeSheetRows rows of a sheet, blank lines of a delimited file
// among them, and drops the rest without a word: such a file goes to our own road, which says what
// it leaves out (the used ranges were measured against Calc's rows and columns before, in
// convert_sheet_to_pdf).
bool calc_keeps_every_cell(const fs::path& source) {
  const std::string ext = lowercase_extension(source);
  return !((ext == "csv" || ext == "tsv") && count_text_lines(source, kOfficeSheetRows) > kOfficeSheetRows);
}

// What our own road would refuse, or cut to its budget, is not handed to the office suite either:
// our road answers for it, at once and as it answers without the office suite. A file must pass
// our reader's first check (it is what its extension says: an RTF header, a Word package with a
// body, a workbook's container and workbook part), and stay within the budgets (core/budgets.h).
// A workbook has been read by our own reader before the office suite is tried at all
// (convert_sheet_to_pdf): one it refuses, finds no cell to print in, or finds larger than
// kOfficeSheetCells goes to our road, which answers it the same way whichever road reads it.
bool ours_would_take(OfficeApp app, const fs::path& source) {
  if (!check_office_package(source)) return false;
  const std::string ext = lowercase_extension(source);
  if (app == OfficeApp::Word && ext == "docx") return check_docx_first(source).ok();
  if (app == OfficeApp::Word && ext == "rtf") return check_rtf_first(source).ok();
  if (app == OfficeApp::Excel) return check_workbook_first(source) && calc_keeps_every_cell(source);
  return true;
}

}  // namespace

Result<bool> convert_with_office(OfficeApp app, const fs::path& source, const fs::path& destination,
                                 const JobContext& job) {
  return convert_with_office(app, source, destination, job, office_file_encryption(source));
}

Result<bool> convert_with_office(OfficeApp app, const fs::path& source, const fs::path& destination,
                                 const JobContext& job, OfficeEncryption encryption) {
  const ProgressSink& progress = job;
  if (encryption == OfficeEncryption::password || encryption == OfficeEncryption::damaged) return false;
  const bool default_password = encryption == OfficeEncryption::default_password;
  if (!default_password && !ours_would_take(app, source)) return false;
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  const Status office = office_convert_to_pdf(app, source, *scratch, progress.cancel_flag,
                                              default_password ? OfficeOpening::default_password : OfficeOpening::plain);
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
  if (!office.ok()) job.add_note(office_stop_note(office.error(), "this PDF"));
  return false;
}

}  // namespace quorla

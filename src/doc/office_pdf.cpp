#include "doc/office_pdf.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "doc/docx_reader.h"
#include "doc/rtf_reader.h"
#include "doc/sheet_reading.h"
#include "core/output.h"
#include "formats/office_package.h"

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

// A workbook Calc is handed: at most kOfficeSheetCells cells in its used ranges (more goes to our
// road, which prints its first rows), and nothing Calc would drop: it keeps at most kOfficeSheetRows
// rows and kOfficeSheetColumns columns of a sheet and leaves out the rest without a word, so such a
// file goes to our own road, which says what it leaves out. The ranges are read once, sizes only.
bool calc_keeps_every_cell(const fs::path& source) {
  const std::string ext = lowercase_extension(source);
  if ((ext == "csv" || ext == "tsv") && count_text_lines(source, kOfficeSheetRows) > kOfficeSheetRows) return false;
  auto sheets = open_workbook(source, SheetReadBudget{.cells = 0, .floor_rows = 0, .most = 0});
  if (!sheets) return true;  // Calc may read what our readers cannot
  std::uint64_t cells = 0;
  for (const auto& sheet : *sheets) {
    if (sheet.range_rows > kOfficeSheetRows || sheet.range_columns > kOfficeSheetColumns) return false;
    cells += sheet.range_rows * sheet.range_columns;
    if (cells > kOfficeSheetCells) return false;
  }
  return true;
}

// What our own road would refuse, or cut to its budget, is not handed to the office suite either:
// our road answers for it, within the budgets (core/budgets.h).
bool within_our_budgets(OfficeApp app, const fs::path& source) {
  if (!check_office_package(source)) return false;
  const std::string ext = lowercase_extension(source);
  if (app == OfficeApp::Word && ext == "docx") return check_docx_nesting(source).ok();
  if (app == OfficeApp::Word && ext == "rtf") return check_rtf_nesting(source).ok();
  if (app == OfficeApp::Excel) return calc_keeps_every_cell(source);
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

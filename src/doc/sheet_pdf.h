// The sheet road's typesetting: every sheet of a workbook as one table on pages of its own, through
// a template of its own and the same typesetting helper as documents. Sheets travel as rows of
// display texts; the cells printed across all sheets are bounded by one budget.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "doc/sheet_reading.h"
#include "doc/typeset.h"

namespace quorla {

// The template the sheets are compiled with (landscape off: each sheet turns its own pages).
std::string_view sheet_page_template();

// Drops the blank trailing rows and columns (a cell of white space is blank) and evens out the rows;
// false when nothing is left.
bool trim_sheet(WorkbookSheet& sheet);

// The "/data.json" of the sheets ("paper", "fonts", "sheets"), compact with sorted keys, after
// trimming and cutting them to the budget. Empty when no sheet has a non-blank cell; "This file is
// too big to convert." when a sheet cannot print its first row within what the typesetting helper
// may be handed (core/budgets.h).
Result<std::string> make_workbook_data(std::vector<WorkbookSheet>& sheets, bool letter);

// The sheets laid out: the whole "/data.json" as a value (null when no sheet has a non-blank cell),
// and the note of every sheet whose rows were cut (sheet name, note).
struct WorkbookLayout {
  nlohmann::json data;
  std::vector<std::pair<std::string, std::string>> notes;
};
Result<WorkbookLayout> lay_out_workbook(std::vector<WorkbookSheet>& sheets, bool letter);

// The data cut into pieces of at most `piece_cells` cells each (a piece takes at least one row of
// a sheet): a sheet carried on into the next piece goes on there with "cont" true (no name, no
// note: its pages simply go on) and its header rows again.
std::vector<std::string> split_workbook_data(nlohmann::json data, std::uint64_t piece_cells);

// What the result says beside the saved PDF: the one cut sheet's note, or "{sheet}: {note}" for
// each of several.
std::string workbook_note(const std::vector<std::pair<std::string, std::string>>& notes);

// The PDF of the sheets: "This spreadsheet is empty.", or compile_template_pdf's result. The sheets
// are typeset in pieces (kSheetPdfPieceCells) and joined. `note`, when given, receives
// workbook_note of the cut sheets (empty when none was cut).
Result<std::vector<std::uint8_t>> render_workbook_pdf(std::vector<WorkbookSheet> sheets, bool letter,
                                                      const CancelCheck& cancelled, std::string* note = nullptr);

}  // namespace quorla

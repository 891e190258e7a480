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
// and the note of every sheet whose rows were cut, or a cell of which holds more than
// kSheetCellChars characters and is printed cut (sheet name, note).
struct WorkbookLayout {
  nlohmann::json data;
  std::vector<std::pair<std::string, std::string>> notes;
};
Result<WorkbookLayout> lay_out_workbook(std::vector<WorkbookSheet>& sheets, bool letter);

// Where a piece of the sheets starts: a sheet, and a row of it (0: the sheet from its start, with
// its name and note; else a row after its header rows, the sheet carried on under its header).
struct PiecePosition {
  std::size_t sheet = 0;
  std::size_t row = 0;
};
struct WorkbookPiece {
  std::string data;                // the piece's "/data.json"
  PiecePosition end;               // where the next piece starts when this one is kept whole
  std::size_t last_sheet = 0;      // the sheet of the piece's last part
  std::size_t last_first_row = 0;  // its first row below the header rows, as a row of the sheet
  std::size_t last_body_rows = 0;  // and how many rows of it follow from there
  std::size_t marked = 0;          // of these, the last ones carrying their number ("mark")
};
// The piece of `data` (lay_out_workbook's) from `from`: at most `piece_cells` cells, at least one
// row of a sheet beyond its header; a sheet carried on from an earlier piece has "cont" true (no
// name, no note) and its header rows again. When the piece stops inside a sheet, its last `mark`
// rows are marked for the template's "<cut>" query (the number of the first on the last page).
WorkbookPiece make_workbook_piece(const nlohmann::json& data, PiecePosition from, std::uint64_t piece_cells,
                                  std::size_t mark);
// All the pieces, each kept whole.
std::vector<std::string> split_workbook_data(const nlohmann::json& data, std::uint64_t piece_cells);

// What the result says beside the saved PDF: the one cut sheet's note, or "{sheet}: {note}" for
// each of several.
std::string workbook_note(const std::vector<std::pair<std::string, std::string>>& notes);

// The PDF of the sheets: "This spreadsheet is empty.", or compile_template_pdf's result. The sheets
// are typeset in pieces (kSheetPdfPieceCells) and joined. `note`, when given, receives
// workbook_note of the cut sheets (empty when none was cut). A piece that stops inside a sheet
// leaves out its last page, and the next piece starts with the first row of that page.
Result<std::vector<std::uint8_t>> render_workbook_pdf(std::vector<WorkbookSheet> sheets, bool letter,
                                                      const CancelCheck& cancelled, std::string* note = nullptr);

}  // namespace quorla

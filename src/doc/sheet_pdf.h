// The sheet road's typesetting: every sheet of a workbook as one table on pages of its own, through
// a template of its own and the same typesetting helper as documents. Sheets travel as rows of
// display texts; the cells printed across all sheets are bounded by one budget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The PDF of the sheets: "This spreadsheet is empty.", or compile_template_pdf's result.
Result<std::vector<std::uint8_t>> render_workbook_pdf(std::vector<WorkbookSheet> sheets, bool letter,
                                                      const CancelCheck& cancelled);

}  // namespace quorla

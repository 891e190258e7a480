// A document's PDF through the typesetting engine: one long-lived helper process (Node running the
// engine), started by the first compile and reused by every later one, one compile at a time in the
// whole process. The document reaches the engine only as data ("/data.json") and picture files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "doc/model.h"
#include "doc/pdf_data.h"
#include "doc/typeset_fonts.h"

namespace quorla {

// Answers true once the job has been cancelled.
using CancelCheck = std::function<bool()>;

// The built-in page template, and the line of it that sets the paper and the 1 in margins.
std::string_view document_page_template();
// The template's monospace list (code runs and blocks), as its `mono` line names it.
std::span<const std::string_view> document_mono_fonts();
inline constexpr std::string_view kPageSetupLine = "#set page(paper: q-data.paper, margin: 1in)";
inline constexpr std::string_view kLandscapePageSetupLine = "#set page(paper: q-data.paper, margin: 1in, flipped: true)";

// Compiles `template_text` with the in-memory `files` and exports the PDF (creator "Quorla", no
// creation date, no tagged structure). Errors: "Cancelled." (checked before the compile and after
// it; a cancel while the helper works kills it), "The PDF could not be made.\n{}" with the engine's
// messages joined by "; ", or the reason the helper could not run.
// `fonts`: the helper's font set to compile with (documents whose text the core set draws exactly as
// all installed fonts would take the core set; see typeset_fonts.h).
// `query`, when given: its selector (such as "<cut>") is looked up in the compiled document, and
// the "value" fields of what it selects come back as a JSON array (null when the helper gave none).
struct TemplateQuery {
  std::string selector;
  nlohmann::json values;
};
Result<std::vector<std::uint8_t>> compile_template_pdf(std::string_view template_text,
                                                       const std::vector<MemoryFile>& files, bool landscape,
                                                       const CancelCheck& cancelled,
                                                       TypesetFonts fonts = TypesetFonts::all,
                                                       TemplateQuery* query = nullptr);

// The document through the built-in template; `pictures` false puts "[alt]" (or nothing) in place
// of each picture.
Result<std::vector<std::uint8_t>> typeset_with_template(const DocModel& model, Paper paper, bool landscape,
                                                        bool pictures, const CancelCheck& cancelled);

// typeset_with_template, and once more without pictures when that failed, a block holds a picture
// and the job goes on; the first attempt's error is the one returned. A document beyond the
// typesetting budget is refused first, before the helper is asked.
Result<std::vector<std::uint8_t>> typeset_document_pdf(const DocModel& model, Paper paper, bool landscape,
                                                       const CancelCheck& cancelled);

// The engine's PDF with Quorla as its creator (Info dictionary and XMP packet) and no dates.
Result<std::vector<std::uint8_t>> finish_typeset_pdf(const std::vector<std::uint8_t>& pdf);

// Typeset PDFs (each finished already) as one: the pages of all, in order, in the first one's
// document. Errors: "The PDF could not be made.\n{}".
// A typeset PDF and whether its last page is left out when it is joined.
struct TypesetPiece {
  std::vector<std::uint8_t> pdf;
  bool without_last_page = false;
};
Result<std::vector<std::uint8_t>> join_typeset_pdfs(const std::vector<TypesetPiece>& pieces);

// Stops the helper when its memory (data and private writable mappings, as its ceiling counts
// them) is above `bytes`; the next compile starts a fresh one. A helper that is not running is
// left so.
void recycle_typesetting_helper_above(std::uint64_t bytes);

// Starts the helper when none runs, so that its start and font scan overlap the reading of the
// first document; returns at once. Compiles start it themselves when it is not running.
// `warm`: the font set the helper loads as it starts (the sheets' road, which compiles with all
// fonts, asks for all of them).
void start_typesetting_helper_early(TypesetFonts warm = TypesetFonts::core);

// How many helpers this process has started (tests: two documents in a row start one), and the
// process id of the one running (-1 when none).
unsigned typesetting_helper_starts();
int typesetting_helper_pid();

}  // namespace quorla

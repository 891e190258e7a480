// Documents and workbooks to PDF through the installed office suite, tried before the documents
// engine's own road: Word for .docx and .rtf, Excel for every spreadsheet.
// (Word, Excel: LibreOffice Writer and Calc do the work here.)
#pragma once

#include <filesystem>
#include <optional>

#include "core/job_context.h"
#include "core/office/office.h"

namespace quorla {

// Office's PDF of `source` moved to `destination`: true when converted, false when not (the caller
// goes on with its own road; Office's message is dropped), or an error that ends the job:
// "Cancelled." or Office's "This file has a password." message. A file that our own road would
// refuse (it fails our reader's first check, our budgets, or holds no cell to print) is never
// handed to Office: false at once, and our road says why.
Result<bool> convert_with_office(OfficeApp app, const std::filesystem::path& source,
                                 const std::filesystem::path& destination, const ProgressSink& progress);

}  // namespace quorla

// Documents and workbooks to PDF through the installed office suite, tried before the documents
// engine's own road: Word for .docx and .rtf, Excel for every spreadsheet.
// (Word, Excel: LibreOffice Writer and Calc do the work here.)
#pragma once

#include <filesystem>
#include <optional>

#include "core/job_context.h"
#include "core/office/office.h"
#include "formats/office_encryption.h"

namespace quorla {

// Office's PDF of `source` moved to `destination`: true when converted, false when not (the caller
// goes on with its own road; Office's message is dropped), or an error that ends the job:
// "Cancelled." or Office's "This file has a password." message. A file that our own road would
// refuse (it fails our reader's first check, our budgets, or holds no cell to print) is never
// handed to Office: false at once, and our road says why.
//
// A Word file or workbook encrypted with the default password only (the one Office opens without
// asking) is handed over as it is: LibreOffice opens it; one with a password of its own never is
// (false: our road says it has a password).
//
// When Office was stopped at one of its limits (its time, the memory ceiling), the job's note says
// so, for the PDF our own road then makes ("LibreOffice took too long, so Quorla made this PDF
// itself.").
Result<bool> convert_with_office(OfficeApp app, const std::filesystem::path& source,
                                 const std::filesystem::path& destination, const JobContext& job);
// The same with the source's encryption known (office_file_encryption).
Result<bool> convert_with_office(OfficeApp app, const std::filesystem::path& source,
                                 const std::filesystem::path& destination, const JobContext& job,
                                 OfficeEncryption encryption);

}  // namespace quorla

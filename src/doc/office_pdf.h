// Documents and workbooks to PDF through the installed office suite, tried before the documents
// engine's own road: Word for .docx and .rtf, Excel for every spreadsheet.
#pragma once

#include <filesystem>
#include <optional>

#include "core/job_context.h"
#include "core/office/office.h"

namespace quorla {

// Office's PDF of `source` moved to `destination`: true when converted, false when not (the caller
// goes on with its own road; Office's message is dropped), or an error that ends the job:
// "Cancelled." or Office's "This file has a password." message.
Result<bool> convert_with_office(OfficeApp app, const std::filesystem::path& source,
                                 const std::filesystem::path& destination, const ProgressSink& progress);

// The "PDF" target of a file that Office may convert first: the placed PDF, the error that ends the
// job, or nothing when Office is not installed for it or did not convert it.
std::optional<ConverterResult> office_first_pdf(const std::filesystem::path& source, const JobContext& job);

}  // namespace quorla

// The RTF reader: one pass over the bytes keeping the formatting and destination of every open group,
// 8-bit text decoded through the code page of the current font, and paragraphs, headings (by style
// name or outline level), list items, tables (flattened to one level), fields with web links, PNG and
// JPEG pictures and footnotes turned into the document model. Malformed input never fails the read:
// what cannot be understood is left out.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/budgets.h"
#include "doc/model.h"

namespace quorla {

// Groups nested deeper than kMaxRtfGroups (core/budgets.h) end the reading (what came before is kept).

// The one failure: "This RTF file could not be read.\nmissing {\rtf header" when the bytes do not
// begin with "{\rtf". Pictures are charged to the thread's picture budget.
Result<DocModel> read_rtf(std::string_view bytes);

// The reader's first check of the RTF file at `path`, for what is handed to another program: its
// one failure when the bytes do not begin with "{\rtf", and "This document is too complex to
// read." when the file opens more groups at once than the reader follows (braces escaped with a
// backslash do not count). A file that cannot be read is not judged here.
Status check_rtf_first(const std::filesystem::path& path);

}  // namespace quorla

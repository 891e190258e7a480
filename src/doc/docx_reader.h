// The DOCX reader: a Word package's bytes into the document model, with headings, lists, tables,
// links, notes and pictures; nothing is ever fetched (linked pictures are dropped).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "doc/model.h"

namespace quorla {

// Messages: "This Word file could not be read.\n{zip error}", "This Word file has no document
// inside.", "This Word file is damaged.\n{zip or XML error}", "This Word file has no body.", and
// "This document is too complex to read.".
Result<DocModel> read_docx(std::string_view bytes);

// The reader's first check of the Word package at `path`, for what is handed to another program:
// the package opens within its budgets, its main part is there and can be unpacked, a child of its
// root is a body, and its elements nest no deeper than the document XML tree holds. The failures
// are the reader's own messages. The main part is only scanned, nothing is built; whether its XML
// is well formed is left to whoever reads it.
Status check_docx_first(const std::filesystem::path& path);

}  // namespace quorla

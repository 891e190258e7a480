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

// Whether the reader would take the main part of the Word package at `path` in as far as its
// nesting goes: "This document is too complex to read." when its elements nest deeper than the
// document XML tree holds. The part is only scanned, nothing is built; what is not a package with a
// main part within the package budgets is not judged here.
Status check_docx_nesting(const std::filesystem::path& path);

}  // namespace quorla

// The Merge tool: 2 to 500 PDFs joined in the user's order by one qpdf run, the inputs' bookmarks
// kept under one open entry per input, and the merged file encrypted again (AES-256, the permissions
// every encrypted input grants) when inputs were. Runs on the calling job's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/job_context.h"
#include "pdf/pdfium.h"

namespace quorla {

struct OutlineNode {
  bool has_page = false;
  std::int64_t page_index = 0;
  std::string title;
  std::vector<OutlineNode> children;
};

ConverterResult merge_pdfs(const std::vector<std::filesystem::path>& inputs, const std::vector<PdfPassword>& passwords,
                           const JobContext& job);

// The node with its page moved by `offset`; a page at or beyond `file_pages` loses its destination.
OutlineNode shift_outline_node(const OutlineNode& node, std::int64_t offset, std::int64_t file_pages);
// pdfium's open failure with the file's name in place of "This PDF": "b.pdf has a password.\n".
std::string merge_open_failure(const std::string& message, const std::filesystem::path& input);

}  // namespace quorla

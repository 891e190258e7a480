// The one way into the document model: read_document picks the reader by the file's extension,
// keeps the reading within the thread's picture budget, bounds the nesting and supplies the title.
// The plain-text reader lives here too.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/budgets.h"
#include "core/progress.h"
#include "base/result.h"
#include "doc/model.h"
#include "doc/pictures.h"

namespace quorla {

// What a reader gets: the file's bytes (its to consume), where they came from, the loader of
// pictures linked from the file, and the job's cancel test.
struct DocumentSource {
  std::filesystem::path path;
  std::string bytes;
  PictureLoader load_picture;
  std::function<bool()> cancelled;
};

Result<DocModel> read_document(const std::filesystem::path& path, const ProgressSink& progress);

// Paragraphs of consecutive non-blank lines (kept apart by line breaks) and page breaks at form feeds.
DocModel read_plain_text(std::string_view text);
// The pending lines as one paragraph appended to `blocks` (nothing when they tidy to nothing);
// empties `pending`.
void push_text_paragraph(std::vector<std::string_view>& pending, std::vector<DocBlock>& blocks);

}  // namespace quorla

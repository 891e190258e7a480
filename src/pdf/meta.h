// PDF metadata: the Metadata and Remove metadata tools (the Info dictionary and the XMP packet
// rewritten, the source's encryption kept) and the document details the Metadata window shows.
// Runs on the calling job or query thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job_context.h"
#include "pdf/pdfium.h"

namespace quorla {

// The settings of the metadata tools: {"remove_all", "remove", "set"}.
struct MetadataEdit {
  std::vector<std::string> remove;                          // Info keys, or "xmp" for the packet
  std::vector<std::pair<std::string, std::string>> set;     // editable keys, in ascending byte order
  bool remove_all = false;
};

// The six Info keys "set" may change.
bool is_editable_info_key(std::string_view key);
Result<MetadataEdit> parse_metadata_edit(const nlohmann::json& settings, std::string_view tool);
// Controls other than tab and line feed, and U+007F..U+009F, dropped; at most `limit` characters kept.
std::string clean_setting_text(std::string_view text, std::size_t limit);

// The whole tool for one input: the edited copy placed beside it as "{stem}{suffix}.pdf".
ConverterResult edit_pdf_metadata(const std::filesystem::path& input, const PdfPassword& password,
                                  const MetadataEdit& edit, std::string_view suffix, const JobContext& job);

// {"groups": [{"name": "Document", "fields": [...]}, {"name": "File", "fields": [...]}]}.
Result<nlohmann::json> read_pdf_details(const std::filesystem::path& path, const PdfPassword& password);

}  // namespace quorla

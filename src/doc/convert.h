// Entry points of the document family for the job system: a conversion of one document (or of a
// spreadsheet to PDF) to a target label, the family's tool entry and its tool-window query answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult convert_document(const std::filesystem::path& input, std::string_view label, const JobContext& job);

// The document's PDF placed beside it (or in the chosen folder).
ConverterResult convert_document_to_pdf(const std::filesystem::path& source, const JobContext& job);
// The document's pages as "JPG" or "PNG" pictures at 150 dpi: one picture, or a numbered folder.
ConverterResult convert_document_to_images(const std::filesystem::path& source, std::string_view label,
                                           const JobContext& job);
// The document's PDF written to `output`: LibreOffice Writer first for .docx and .rtf where
// installed, else (and when it did not convert) our own typesetting.
Status render_document_pdf(const std::filesystem::path& source, const std::filesystem::path& output,
                           const JobContext& job);

// What the document roads use of the PDF family, which this family does not include: the program
// fills it at start-up. Unset, pictures of a document and text of a Pages file are refused.
struct DocumentPdfRoad {
  // The pages of `pdf` as pictures named and placed after `source`, in `extension` at `dpi`.
  std::function<ConverterResult(const std::filesystem::path& pdf, const std::filesystem::path& source,
                                std::string_view extension, std::uint32_t dpi, const JobContext& job)>
      render_pdf_pages;
  // The whole text of `pdf`, pages apart by a blank line.
  std::function<Result<std::string>(const std::filesystem::path& pdf, const ProgressSink& progress)> read_pdf_text;
  // The text layers of `pdf` as they are, without text recognition, page by page until `page`
  // returns false: what LibreOffice's PDF holds, checked against our own reading of the same file
  // before it counts as saved.
  std::function<Status(const std::filesystem::path& pdf, const std::function<bool()>& cancelled,
                       const std::function<bool(std::string_view text)>& page)>
      read_pdf_text_layers;
};
void set_document_pdf_road(DocumentPdfRoad road);
// Every tool request: "{tool} is not available for documents."
ConverterResult format_documents_target_error(const ToolRequest& request, const JobContext& job);
// Every tool-window query: "{kind} is not available for documents."
Result<nlohmann::json> answer_documents_query(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                              const nlohmann::json& settings, const std::filesystem::path& cache_folder,
                                              const CancelFlag& cancel = nullptr);

}  // namespace quorla

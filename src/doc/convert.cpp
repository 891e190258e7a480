// The document family's door: the size and kind checks, the road by target, progress and the
// cancel test after reading. The PDF, picture and spreadsheet roads come with the typesetting.
#include "doc/convert.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "core/output.h"
#include "doc/files.h"
#include "doc/package.h"
#include "doc/read.h"
#include "doc/write.h"
#include "formats/zip_reader.h"

#include "doc/office_pdf.h"

namespace quorla {

namespace {

ConverterResult not_made_here(std::string_view label) {
  return fail(fmt::format("Documents cannot be converted to {}.", label));
}

// An Apple Pages package carries a PDF preview of itself; that preview is the document's PDF.
ConverterResult convert_pages_document(const std::filesystem::path& input, std::string_view label,
                                       const JobContext& job) {
  auto zip = ZipArchive::open(input);
  if (!zip) {
    if (zip.error().starts_with("i/o error: "))
      return fail(fmt::format("This file could not be read.\n{}", zip.error().substr(11)));
    return fail(fmt::format("Open this file in Pages and export it as Word first.\n{}", zip.error()));
  }
  auto preview = read_zip_entry(*zip, "QuickLook/Preview.pdf");
  if (!preview || preview->size() <= 3 || std::string_view(reinterpret_cast<const char*>(preview->data()), 4) != "%PDF")
    return fail("Open this file in Pages and export it as Word first.");
  if (label != "PDF") return not_made_here(label);
  auto scratch = make_temp_output_path(input, "pdf", job);
  if (!scratch) return scratch.take_error();
  if (auto r = write_output_file(*scratch, *preview); !r) {
    remove_file_quietly(*scratch);
    return fail(fmt::format("Could not save the PDF.\n{}", r.error()));
  }
  return place_output_file(*scratch, input, "", "pdf", job);
}

ConverterResult convert_by_target(const std::filesystem::path& input, std::string_view label, const JobContext& job) {
  const FileKind kind = kind_of_path(input);
  if (kind != FileKind::doc && kind != FileKind::sheet) return fail("This is not a document.");
  // Office, where installed, makes the PDF of the files it opens; otherwise our own road goes on.
  if (label == "PDF") {
    if (auto office = office_first_pdf(input, job)) return std::move(*office);
  }
  if (kind == FileKind::sheet) {
    if (label != "PDF") return fail(fmt::format("{} is not made by the documents engine.", label));
    return not_made_here(label);
  }
  if (lowercase_extension(input) == "pages") return convert_pages_document(input, label, job);
  if (label == "MD" || label == "TXT" || label == "DOCX" || label == "HTML" || label == "EPUB") {
    auto model = read_document(input, job);
    if (!model) return model.take_error();
    job.report(0.5f);
    if (job.cancelled()) return fail(kCancelledText);
    return write_document(*model, input, label, job);
  }
  return not_made_here(label);
}

}  // namespace

ConverterResult convert_document(const std::filesystem::path& input, std::string_view label, const JobContext& job) {
  // A file whose metadata cannot be read is not refused here: reading it reports the problem.
  struct stat st {};
  if (::stat(input.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes)
    return fail("This file is too big to convert.");
  job.report(0.0f);
  auto result = convert_by_target(input, label, job);
  if (result) job.report(1.0f);
  return result;
}

ConverterResult format_documents_target_error(const ToolRequest& request, const JobContext&) {
  return fail(fmt::format("{} is not available for documents.", request.tool));
}

Result<nlohmann::json> answer_documents_query(std::string_view kind, const std::vector<std::filesystem::path>&,
                                              const nlohmann::json&, const std::filesystem::path&, const CancelFlag&) {
  return fail(fmt::format("{} is not available for documents.", kind));
}

}  // namespace quorla

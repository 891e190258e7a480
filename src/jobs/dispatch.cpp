#include "jobs/dispatch.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "av/convert.h"
#include "base/seam.h"
#include "core/file_kinds.h"
#include "data/convert.h"
#include "doc/convert.h"
#include "image/convert.h"
#include "jobs/outlets.h"
#include "pdf/convert.h"
#include "pdf/text.h"
#include "slides/convert.h"
#include "slides/office_pdf.h"

namespace quorla {
namespace {

std::size_t index_of(ConverterFamily family) { return static_cast<std::size_t>(family); }

constinit Seam<FamilyEntries> g_entries(real_family_entries);

}  // namespace

ConverterFamily family_for(FileKind kind, std::string_view label) {
  switch (kind) {
    case FileKind::image:
    case FileKind::svg:
      return ConverterFamily::image;
    case FileKind::audio:
    case FileKind::video:
    case FileKind::gif:
      return ConverterFamily::media;
    case FileKind::pdf:
      return ConverterFamily::pdf;
    case FileKind::doc:
      return ConverterFamily::documents;
    case FileKind::slides:
      return ConverterFamily::slides;
    case FileKind::sheet:
      return label == "PDF" ? ConverterFamily::documents : ConverterFamily::data;
    default:
      return ConverterFamily::data;
  }
}

FamilyEntries real_family_entries() {
  // The slides family renders the office suite's PDF to pictures with the PDF family's page renderer,
  // which it may not include itself.
  set_slides_office_road({nullptr, render_pdf_pages});
  // The documents family draws its PDF's pages, reads a Pages preview's text and sets LibreOffice's PDF text
  // beside its own reading the same way.
  set_document_pdf_road({render_pdf_pages, [](const std::filesystem::path& pdf, const ProgressSink& progress) {
                           return read_pdf_page_texts(pdf, std::nullopt, progress);
                         },
                         read_pdf_text_layers});
  FamilyEntries e;
  e.convert[index_of(ConverterFamily::image)] = convert_image;
  e.convert[index_of(ConverterFamily::media)] = convert_media;
  e.convert[index_of(ConverterFamily::pdf)] = convert_pdf;
  e.convert[index_of(ConverterFamily::documents)] = convert_document;
  e.convert[index_of(ConverterFamily::slides)] = convert_presentation;
  e.convert[index_of(ConverterFamily::data)] = convert_data;
  e.tool[index_of(ConverterFamily::image)] = forward_image_tool_job;
  e.tool[index_of(ConverterFamily::media)] = run_media_tool_shim;
  e.tool[index_of(ConverterFamily::pdf)] = run_pdf_tool;
  e.tool[index_of(ConverterFamily::documents)] = format_documents_target_error;
  e.tool[index_of(ConverterFamily::slides)] = format_slides_target_error;
  e.tool[index_of(ConverterFamily::data)] = run_data_tool;
  e.take_cutout_doubt = take_cutout_doubt_shim;
  return e;
}

void set_family_entries(FamilyEntries entries) { g_entries.set(std::move(entries)); }

std::shared_ptr<const FamilyEntries> family_entries() { return g_entries.get(); }

nlohmann::json tool_settings_for(const JobRecord& job) {
  if (job.tool) return job.tool->settings;
  if (job.label == "Upscale") return {{"scale", outlet::upscale_setting()}};
  return nullptr;
}

ConverterResult dispatch_to_family(const JobRecord& job, const JobContext& context) {
  auto entries = family_entries();
  auto family = index_of(family_for(job.kind, job.label));
  if (job.section == kSectionConvert) {
    if (job.inputs.empty()) return fail("No file was given.");
    return entries->convert[family](job.inputs.front(), job.label, context);
  }
  ToolRequest request{job.label, job.inputs, tool_settings_for(job), std::nullopt};
  if (job.tool) request.cache_folder = job.tool->cache_folder;
  return entries->tool[family](request, context);
}

}  // namespace quorla

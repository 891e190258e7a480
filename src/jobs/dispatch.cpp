#include "jobs/dispatch.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "av/convert.h"
#include "base/file_io.h"
#include "base/seam.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "data/convert.h"
#include "doc/convert.h"
#include "image/convert.h"
#include "jobs/outlets.h"
#include "pdf/convert.h"
#include "pdf/text.h"
#include "slides/convert.h"
#include "slides/office_pdf.h"
#include "slides/pictures.h"

namespace quorla {
namespace {

std::size_t index_of(ConverterFamily family) { return static_cast<std::size_t>(family); }

constinit Seam<FamilyEntries> g_entries(real_family_entries);

// A slide's TIFF or BMP picture made into a PNG by the image family's own conversion, as a drop of
// that picture on PNG would make it (the picture check, the decoder, the helpers' limits), in a
// private scratch folder that goes afterwards.
Result<std::vector<std::uint8_t>> slide_picture_to_png(std::span<const std::uint8_t> bytes, std::string_view extension,
                                                       const CancelFlag& cancel) {
  auto folder = make_temp_folder();
  if (!folder) return folder.take_error();
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() { remove_folder_quietly(path); }
  } scratch{*folder};
  const std::filesystem::path picture = *folder / ("picture." + std::string(extension));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = replace_file_atomically(picture, text, 0600); !written) return written.take_error();
  const JobContext job = job_context_with_folder(ProgressSink{nullptr, cancel ? cancel : make_cancel_flag()}, *folder);
  auto png = convert_image(picture, "PNG", job);
  if (!png) return png.take_error();
  return read_whole_file(*png);
}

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
  // Its own renderer shows TIFF and BMP pictures as the image family converts them.
  set_slide_picture_to_png(slide_picture_to_png);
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

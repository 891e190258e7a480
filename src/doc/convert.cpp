// The document family's door: the size and kind checks, the road by target, progress and the
// cancel test after reading; the PDF road (LibreOffice Writer first, else our typesetting), the
// picture road over the PDF family's page renderer, and Apple Pages packages through their preview.
#include "doc/convert.h"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/seam.h"
#include "core/budgets.h"
#include "core/file_kinds.h"
#include "core/log.h"
#include "core/output.h"
#include "doc/files.h"
#include "doc/locale.h"
#include "doc/office_check.h"
#include "doc/office_pdf.h"
#include "doc/package.h"
#include "doc/read.h"
#include "doc/sheet_pdf.h"
#include "doc/typeset.h"
#include "doc/write.h"
#include "doc/writers.h"
#include "formats/office_encryption.h"
#include "formats/zip_reader.h"

namespace quorla {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPictureDpi = 150;

constinit Seam<DocumentPdfRoad> g_pdf_road;

ConverterResult not_made_here(std::string_view label) {
  return fail(fmt::format("Documents cannot be converted to {}.", label));
}

std::string lower_label(std::string_view label) {
  std::string out(label);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

ConverterResult render_pictures(const fs::path& pdf, const fs::path& source, std::string_view label,
                                const JobContext& job) {
  auto road = g_pdf_road.get();
  if (!road->render_pdf_pages) return not_made_here(label);
  return road->render_pdf_pages(pdf, source, lower_label(label), kPictureDpi, job);
}

// An Apple Pages package carries a PDF preview of itself; that preview is the document's PDF.
ConverterResult convert_pages_document(const fs::path& input, std::string_view label, const JobContext& job) {
  auto zip = ZipArchive::open(input);
  if (!zip) {
    if (zip.error().starts_with("i/o error: "))
      return fail(fmt::format("This file could not be read.\n{}", zip.error().substr(11)));
    return fail(fmt::format("Open this file in Pages and export it as Word first.\n{}", zip.error()));
  }
  auto preview = read_zip_entry(*zip, "QuickLook/Preview.pdf");
  if (!preview || preview->size() <= 3 || std::string_view(reinterpret_cast<const char*>(preview->data()), 4) != "%PDF")
    return fail("Open this file in Pages and export it as Word first.");
  if (label == "PDF") {
    auto scratch = make_temp_output_path(input, "pdf", job);
    if (!scratch) return scratch.take_error();
    if (auto r = write_output_file(*scratch, *preview); !r) {
      remove_file_quietly(*scratch);
      return fail(fmt::format("Could not save the PDF.\n{}", r.error()));
    }
    return place_output_file(*scratch, input, "", "pdf", job);
  }
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  if (auto r = write_output_file(*scratch, *preview); !r) {
    remove_file_quietly(*scratch);
    return fail(fmt::format("Quorla cannot use its temp folder.\n{}", r.error()));
  }
  preview.reset();
  if (label == "JPG" || label == "PNG") {
    auto pictures = render_pictures(*scratch, input, label, job);
    remove_file_quietly(*scratch);
    return pictures;
  }
  // Other targets: the preview's text, taken in memory (nothing is placed and deleted again).
  auto road = g_pdf_road.get();
  if (!road->read_pdf_text) {
    remove_file_quietly(*scratch);
    return not_made_here(label);
  }
  auto text = road->read_pdf_text(*scratch, job);
  remove_file_quietly(*scratch);
  if (!text) return text.take_error();
  DocModel model = read_plain_text(*text);
  text->clear();
  if (auto stem = input.stem().string(); !stem.empty()) model.title = stem;
  return write_document(model, input, label, job);
}

// Whether LibreOffice's PDF can be read back here (the PDF family fills the road at start-up).
bool office_pdf_readable() { return static_cast<bool>(g_pdf_road.get()->read_pdf_text_layers); }

// LibreOffice's PDF read page by page into `look_in`, until `enough` says the rest need not be
// read; false when its text layer could not be read.
bool read_office_pdf(const fs::path& pdf, const JobContext& job, const std::function<void(std::string_view)>& look_in,
                     const std::function<bool()>& enough) {
  auto road = g_pdf_road.get();
  auto read = road->read_pdf_text_layers(pdf, [&job] { return job.cancelled(); }, [&](std::string_view page) {
    look_in(page);
    return !enough();
  });
  return read.ok();
}

// Whether LibreOffice's PDF leaves out most of the words a printout of our reading shows: fewer
// than half of them in its text layer (none of a document of a few words: office_check_short), or
// a PDF whose text cannot be read at all. A document in which our reader finds no word to print (a
// page of pictures) is not judged.
OfficeCheckVerdict check_office_document_pdf(const fs::path& pdf, const OwnWords& ours, const JobContext& job) {
  OfficeCheckVerdict verdict;
  verdict.looked_for = ours.size();
  if (ours.size() == 0 || !office_pdf_readable()) return verdict;
  verdict.judged = true;
  OwnWords::Search search(ours);
  const bool read = read_office_pdf(pdf, job, [&](std::string_view page) { search.look_in(page); },
                                    [&] { return search.enough(); });
  verdict.found = search.found();
  verdict.lacks = !read || !search.enough();
  if (verdict.lacks) verdict.missing = search.missing(kOfficeCheckNamed);
  return verdict;
}

// The same for a workbook, sheet by sheet, by what a printout of each shows (add_printed_cells).
OfficeCheckVerdict check_office_sheet_pdf(const fs::path& pdf, const OwnCells& ours, const JobContext& job) {
  OwnCells::Search search(ours);
  if (!search.verdict(true).judged || !office_pdf_readable()) return {};
  const bool read = read_office_pdf(pdf, job, [&](std::string_view page) { search.look_in(page); },
                                    [&] { return search.enough(); });
  return search.verdict(read);
}

// One line of the log for every check of LibreOffice's PDF, so a PDF our road replaced can be
// explained from the log alone: what was looked for, what was found, and the first of ours missing.
void log_office_check(OfficeApp app, const fs::path& source, const OfficeCheckVerdict& verdict) {
  write_log_record("office_check", nlohmann::json{{"app", office_app_name(app)},
                                                  {"in", path_text(source)},
                                                  {"judged", verdict.judged},
                                                  {"lacks", verdict.lacks},
                                                  {"looked_for", verdict.looked_for},
                                                  {"found", verdict.found},
                                                  {"missing", verdict.missing}});
}

std::string own_road_note(OfficeApp app, std::string_view what) {
  return fmt::format("{} left out most of the {}, so Quorla made this PDF itself.", office_app_name(app), what);
}

// A workbook, CSV or TSV: LibreOffice Calc first where installed, else every visible sheet as a table.
ConverterResult convert_sheet_to_pdf(const fs::path& input, const JobContext& job) {
  auto scratch = make_temp_output_path(input, "pdf", job);
  if (!scratch) return scratch.take_error();
  auto failed = [&](Error error) -> ConverterResult {
    remove_file_quietly(*scratch);
    return error;
  };
  const bool calc = installed_office_apps() & office_app_bit(OfficeApp::Excel);
  // Our own reader reads the file first, once: a file it refuses (a part whose declared size lies
  // among others, a password of its own) or finds nothing in is answered with its message and never
  // handed to LibreOffice, nor one that LibreOffice would take minutes over or cut (core/budgets.h).
  // A workbook encrypted with the default password only is read as any other, and goes to
  // LibreOffice as it is, which opens it too.
  auto file = open_sheet_file(input, [&job] { return job.cancelled(); });
  if (!file) return failed(file.take_error());
  // A workbook's size for LibreOffice is what it prints (a sheet's print area, else its used range)
  // and what it loads.
  const SheetRanges ranges = sheet_file_ranges(*file);
  const bool calc_takes_it = ranges.cells > 0 && ranges.printed_cells <= kOfficeSheetCells &&
                             ranges.values <= kOfficeSheetValues && ranges.rows <= kOfficeSheetRows &&
                             ranges.columns <= kOfficeSheetColumns && ranges.longest_text <= kSheetCellChars;
  if (calc_takes_it && calc) {
    auto converted = convert_with_office(OfficeApp::Excel, input, *scratch, job, office_file_encryption(input));
    if (!converted) return failed(converted.take_error());
    if (*converted) {
      // Calc's PDF is saved only when it holds what a printout of the cells our reader found shows.
      OwnCells ours(kOfficeCheckWords);
      auto printed = add_printed_cells(*file, ours, [&job] { return job.cancelled(); });
      if (job.cancelled()) return failed(fail(kCancelledText));
      if (!printed) return place_output_file(*scratch, input, "", "pdf", job);
      const OfficeCheckVerdict verdict = check_office_sheet_pdf(*scratch, ours, job);
      if (job.cancelled()) return failed(fail(kCancelledText));
      log_office_check(OfficeApp::Excel, input, verdict);
      if (!verdict.lacks) return place_output_file(*scratch, input, "", "pdf", job);
      job.add_note(own_road_note(OfficeApp::Excel, "cells"));
    }
  }
  start_typesetting_helper_early(TypesetFonts::all);
  auto sheets = read_sheet_file(*file);
  if (!sheets) return failed(sheets.take_error());
  job.report(0.3f);
  std::string note;
  auto pdf = render_workbook_pdf(std::move(*sheets), prefers_letter_paper(), [&job] { return job.cancelled(); }, &note);
  if (!pdf) return failed(pdf.take_error());
  job.add_note(note);
  if (auto r = write_output_file(*scratch, *pdf); !r)
    return failed(fail(fmt::format("Could not save the PDF.\n{}", r.error())));
  return place_output_file(*scratch, input, "", "pdf", job);
}

ConverterResult convert_by_target(const fs::path& input, std::string_view label, const JobContext& job) {
  const FileKind kind = kind_of_path(input);
  if (kind != FileKind::doc && kind != FileKind::sheet) return fail("This is not a document.");
  if (kind == FileKind::sheet) {
    if (label != "PDF") return fail(fmt::format("{} is not made by the documents engine.", label));
    return convert_sheet_to_pdf(input, job);
  }
  if (lowercase_extension(input) == "pages") return convert_pages_document(input, label, job);
  if (label == "PDF") return convert_document_to_pdf(input, job);
  if (label == "JPG" || label == "PNG") return convert_document_to_images(input, label, job);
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

void set_document_pdf_road(DocumentPdfRoad road) { g_pdf_road.set(std::move(road)); }

Status render_document_pdf(const fs::path& source, const fs::path& output, const JobContext& job) {
  const std::string ext = lowercase_extension(source);
  std::optional<DocModel> model;
  if ((ext == "docx" || ext == "rtf") && (installed_office_apps() & office_app_bit(OfficeApp::Word))) {
    const OfficeEncryption encryption = office_file_encryption(source);
    auto converted = convert_with_office(OfficeApp::Word, source, output, job, encryption);
    if (!converted) return converted.take_error();
    // Writer's PDF is saved only when it kept most of the text a printout of our own reading shows
    // (or our reader finds nothing to print); a file encrypted with the default password is read
    // from its decrypted package.
    if (*converted) {
      auto ours = read_document(source, job);
      if (job.cancelled()) return fail(kCancelledText);
      if (!ours) return {};
      OwnWords words(kOfficeCheckWords);
      words.add(printed_document_text(*ours));
      const OfficeCheckVerdict verdict = check_office_document_pdf(output, words, job);
      if (job.cancelled()) return fail(kCancelledText);
      log_office_check(OfficeApp::Word, source, verdict);
      if (!verdict.lacks) return {};
      job.add_note(own_road_note(OfficeApp::Word, "text"));
      model = std::move(*ours);
    }
  }
  start_typesetting_helper_early();
  if (!model) {
    auto read = read_document(source, job);
    if (!read) return read.take_error();
    model = std::move(*read);
  }
  job.report(0.3f);
  if (job.cancelled()) return fail(kCancelledText);
  const Paper paper = prefers_letter_paper() ? Paper::Letter : Paper::A4;
  auto pdf = typeset_document_pdf(*model, paper, false, [&job] { return job.cancelled(); });
  if (!pdf) return pdf.take_error();
  job.report(0.9f);
  if (auto r = write_output_file(output, *pdf); !r) return fail(fmt::format("Could not save the PDF.\n{}", r.error()));
  return {};
}

ConverterResult convert_document_to_pdf(const fs::path& source, const JobContext& job) {
  auto scratch = make_temp_output_path(source, "pdf", job);
  if (!scratch) return scratch.take_error();
  if (auto r = render_document_pdf(source, *scratch, job); !r) {
    remove_file_quietly(*scratch);
    return r.take_error();
  }
  return place_output_file(*scratch, source, "", "pdf", job);
}

ConverterResult convert_document_to_images(const fs::path& source, std::string_view label, const JobContext& job) {
  auto scratch = make_temp_path("pdf");
  if (!scratch) return scratch.take_error();
  ConverterResult result = fail(kCancelledText);
  if (auto r = render_document_pdf(source, *scratch, job); !r) {
    result = r.take_error();
  } else {
    result = render_pictures(*scratch, source, label, job);
  }
  remove_file_quietly(*scratch);
  return result;
}

ConverterResult convert_document(const fs::path& input, std::string_view label, const JobContext& job) {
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

Result<nlohmann::json> answer_documents_query(std::string_view kind, const std::vector<fs::path>&,
                                              const nlohmann::json&, const fs::path&, const CancelFlag&) {
  return fail(fmt::format("{} is not available for documents.", kind));
}

}  // namespace quorla

// The pdfium library handle: loaded once per process from the vendor folder, all pdfium work one
// stretch at a time behind `pdfium_lock`, documents opened with an optional password over a block
// reader of the open file. Any thread may use it; a document belongs to the thread that opened it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/progress.h"
#include "pdf/pdfium_api.h"

namespace quorla {

class PdfPageBudget;
class PageDrawing;

// No password and an empty one mean the same: the document is opened without one.
using PdfPassword = std::optional<std::string>;

// The file pdfium reads for a PDF: the PDF itself, or, where pdfium would read its pages otherwise
// than its page tree lists them (pdf/qpdf_pages.h: a loop, a node deeper than pdfium goes, counts
// that do not hold, an appended update pdfium passes over, a cross-reference table pdfium cannot
// find a page by), a copy libqpdf wrote with the same pages listed flat and the same encryption. The copy goes with the last holder of this;
// the page tools hand the same file to the qpdf program, so every road reads the same pages.
struct PdfFileToRead {
  std::filesystem::path path;
  bool copy = false;
  PdfFileToRead(std::filesystem::path p, bool is_copy) : path(std::move(p)), copy(is_copy) {}
  PdfFileToRead(const PdfFileToRead&) = delete;
  PdfFileToRead& operator=(const PdfFileToRead&) = delete;
  ~PdfFileToRead();
};

// The process-wide lock around every stretch of pdfium work (open, count, read, draw, close).
std::mutex& pdfium_lock();

// Loads and binds pdfium once; the outcome, a failure too, is kept for the process. Called by the
// first open with `pdfium_lock` held.
Status init_pdfium();

// An open document and its file, with the state of `pdfium_lock` for it. Ending its life closes the
// document (always under the lock) and the file, and lets the lock go.
class PdfiumDocument {
 public:
  PdfiumDocument(PdfiumDocument&& other) noexcept;
  PdfiumDocument& operator=(PdfiumDocument&&) = delete;
  PdfiumDocument(const PdfiumDocument&) = delete;
  ~PdfiumDocument();

  bool holds_lock() const { return guard_.owns_lock(); }
  void lock();    // takes pdfium_lock unless held
  void unlock();  // lets it go; the document stays open
  // close_pdfium_document: closes under the lock and lets it go. Later calls do nothing.
  void close();

  // These need the lock (they take it when it is not held and keep it).
  pdfium::Document handle();
  int page_count();
  // The form-fill environment the pages draw their form fields with, set up on first use; none
  // when the form's field tree is past its budget (pdf/form_budget.h) or cannot be measured.
  pdfium::FormHandle drawing_form();
  // What each page asks of pdfium, measured before it is loaded (pdf/page_budget.h).
  PdfPageBudget& page_budget() { return *budget_; }
  // The file pdfium reads (the source or its copy); holding it keeps the copy.
  std::shared_ptr<const PdfFileToRead> file_to_read() const;
  // The open file the document reads from (the source or its copy, as file_to_read) and its
  // password: the page-drawing helper opens the same (pdf/draw_helper/client.h). -1 once closed.
  int file_descriptor() const;
  const PdfPassword& password() const;
  // What drawing the pages keeps from page to page (pdf/render.cpp), ended with the document.
  std::shared_ptr<PageDrawing>& page_drawing() { return drawing_; }

  // Work on the document stops for the job that does it (its cancel flag, which the job's time
  // limit raises too), and when the process has grown by more than the helpers' memory ceiling
  // since the document was opened: pdfium runs in our own process, where no ceiling holds it.
  // Asked between pages, between the steps of a page and while pdfium draws one.
  void watch(const ProgressSink& job) { cancel_ = job.cancel_flag; }
  // "Cancelled.", "This file is too big to convert.\npage {n}: ...", or none. `often`: asked from
  // inside pdfium's drawing, where the memory is read at most every few milliseconds.
  std::optional<std::string> stop_reason(int page_index, bool often = false);

  // The open file pdfium reads blocks of (pdfium.cpp).
  struct File;

 private:
  friend Result<PdfiumDocument> open_pdfium_document(const std::filesystem::path&, const PdfPassword&);
  PdfiumDocument(std::unique_lock<std::mutex> guard, std::unique_ptr<File> file, pdfium::Document doc,
                 std::unique_ptr<PdfPageBudget> budget);

  std::unique_lock<std::mutex> guard_;
  std::unique_ptr<File> file_;
  std::unique_ptr<PdfPageBudget> budget_;
  std::shared_ptr<PageDrawing> drawing_;
  pdfium::Document doc_ = nullptr;
  pdfium::FormHandle form_ = nullptr;
  bool form_tried_ = false;
  CancelFlag cancel_;
  std::uint64_t memory_at_open_ = 0;
  std::chrono::steady_clock::time_point next_memory_read_{};
};

// The message of a page that did not load, from `PdfiumPage::load`'s detail: "A page could not be
// read.\n{detail}", or the stop itself ("Cancelled.", "This file is too big to convert.\n...").
std::string page_load_failure(const std::string& detail);

// The memory the process holds (resident), in bytes; 0 when it cannot be read.
std::uint64_t process_resident_bytes();

// Opens with the lock held on success; on failure the lock is let go and the file closed. libqpdf
// reads the page tree first (without the lock), and pdfium is handed the file that lists those pages
// (PdfFileToRead). "This PDF could not be opened.\n{path}: {os error}", "This PDF has a password.",
// "This PDF could not be read.\n{path}: {pdfium's error}", or the start-up failure.
Result<PdfiumDocument> open_pdfium_document(const std::filesystem::path& path, const PdfPassword& password);

// Opens, counts and closes.
Result<int> count_pdf_pages(const std::filesystem::path& path, const PdfPassword& password);
// The same, with the file pdfium read those pages from (kept while the answer is held): the page
// tools give the qpdf program that file, so their pages are the ones every other road reads.
struct PdfPagesToRead {
  int count = 0;
  std::shared_ptr<const PdfFileToRead> file;
};
Result<PdfPagesToRead> count_pdf_pages_to_read(const std::filesystem::path& path, const PdfPassword& password);

// What a page is loaded for. `measure`: its size and objects. `read`: its text, with what its
// annotations show (form-field values among them) flattened into the page first. `draw`: its
// picture, its form fields hooked up to the document's form-fill environment when the page has
// annotations, or flattened into the page when the document has none.
enum class PageUse { measure, read, draw };

// A loaded page, closed (with its form hooks) when it goes; the caller holds pdfium_lock throughout.
class PdfiumPage {
 public:
  // "page {n}: {why}" as the detail on failure (pdfium's error, or that it found no page object
  // there); "page {n}: {why}" for a page past its budget, which pdfium is never handed; a whole
  // message when the document's work stops.
  static Result<PdfiumPage> load(PdfiumDocument& doc, int index, PageUse use = PageUse::measure);
  PdfiumPage(PdfiumPage&& other) noexcept : page_(other.page_), form_(other.form_) { other.page_ = nullptr; }
  PdfiumPage(const PdfiumPage&) = delete;
  PdfiumPage& operator=(const PdfiumPage&) = delete;
  ~PdfiumPage();

  pdfium::Page handle() const { return page_; }
  // The form-fill environment the page is hooked up to, or none.
  pdfium::FormHandle form() const { return form_; }
  float width() const;
  float height() const;
  int rotation() const;  // pdfium's index 0..3, or what it reports
  // Whether the page draws nothing at all: no object in its content and no annotation (a form
  // field is one).
  bool draws_nothing() const;

 private:
  PdfiumPage(pdfium::Page page, pdfium::FormHandle form) : page_(page), form_(form) {}
  pdfium::Page page_;
  pdfium::FormHandle form_;
};

// pdfium's last error as text (for messages).
std::string pdfium_last_error_name();

}  // namespace quorla

#include "pdf/pdfium.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/os_error.h"
#include "core/budgets.h"
#include "core/output.h"
#include "pdf/form_budget.h"
#include "pdf/page_budget.h"
#include "pdf/qpdf_pages.h"
#include "core/vendor.h"

namespace quorla {
namespace pdfium {
namespace {

Api g_api{};
CallStats g_stats;
std::mutex g_call_mutex;
thread_local int t_lock_depth = 0;

}  // namespace

const Api& api() { return g_api; }
CallStats& call_stats() { return g_stats; }
std::mutex& call_mutex() { return g_call_mutex; }
bool this_thread_holds_pdfium_lock() { return t_lock_depth > 0; }

const char* error_name(unsigned long code) {
  switch (code) {
    case 2: return "file error";
    case 3: return "format error";
    case 4: return "password error";
    case 5: return "security error";
    case 6: return "page error";
    default: return "unknown error";  // 0 among them: a failure pdfium gave no code for
  }
}

}  // namespace pdfium

namespace {

std::mutex g_pdfium_lock;
// Set once, under g_pdfium_lock, by the first open.
std::optional<Status> g_start;

// Marks the calling thread as holding pdfium_lock for the binding layer's check.
void note_locked() { ++pdfium::t_lock_depth; }
void note_unlocked() { --pdfium::t_lock_depth; }

template <class T>
bool bind(void* lib, const char* name, T& slot, std::string& missing) {
  void* sym = ::dlsym(lib, name);
  if (!sym) {
    if (missing.empty()) missing = fmt::format("missing function {}", name);
    return false;
  }
  slot = reinterpret_cast<T>(sym);
  return true;
}

Status start_pdfium() {
  auto path = pdfium_path();
  if (!path) return path.take_error();
  void* lib = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return fail(fmt::format("Quorla's PDF reader could not start.\n{}: {}", path->string(),
                            why ? why : "the library could not be loaded"));
  }
  pdfium::Api a{};
  std::string missing;
  bool ok = true;
  ok &= bind(lib, "FPDF_InitLibraryWithConfig", a.InitLibraryWithConfig, missing);
  ok &= bind(lib, "FPDF_LoadCustomDocument", a.LoadCustomDocument, missing);
  ok &= bind(lib, "FPDF_GetLastError", a.GetLastError, missing);
  ok &= bind(lib, "FPDF_CloseDocument", a.CloseDocument, missing);
  ok &= bind(lib, "FPDF_GetPageCount", a.GetPageCount, missing);
  ok &= bind(lib, "FPDF_LoadPage", a.LoadPage, missing);
  ok &= bind(lib, "FPDF_ClosePage", a.ClosePage, missing);
  ok &= bind(lib, "FPDF_GetPageWidthF", a.GetPageWidthF, missing);
  ok &= bind(lib, "FPDF_GetPageHeightF", a.GetPageHeightF, missing);
  ok &= bind(lib, "FPDF_GetPageSizeByIndexF", a.GetPageSizeByIndexF, missing);
  ok &= bind(lib, "FPDFPage_GetRotation", a.GetPageRotation, missing);
  ok &= bind(lib, "FPDFPage_CountObjects", a.CountPageObjects, missing);
  ok &= bind(lib, "FPDFPage_GetAnnotCount", a.GetAnnotCount, missing);
  ok &= bind(lib, "FPDFText_LoadPage", a.TextLoadPage, missing);
  ok &= bind(lib, "FPDFText_ClosePage", a.TextClosePage, missing);
  ok &= bind(lib, "FPDFText_CountChars", a.TextCountChars, missing);
  ok &= bind(lib, "FPDFText_GetUnicode", a.TextGetUnicode, missing);
  ok &= bind(lib, "FPDFBitmap_CreateEx", a.BitmapCreateEx, missing);
  ok &= bind(lib, "FPDFBitmap_Destroy", a.BitmapDestroy, missing);
  ok &= bind(lib, "FPDFBitmap_FillRect", a.BitmapFillRect, missing);
  ok &= bind(lib, "FPDFBitmap_GetBuffer", a.BitmapGetBuffer, missing);
  ok &= bind(lib, "FPDFBitmap_GetStride", a.BitmapGetStride, missing);
  ok &= bind(lib, "FPDF_RenderPageBitmap", a.RenderPageBitmap, missing);
  ok &= bind(lib, "FPDF_RenderPageBitmap_Start", a.RenderPageBitmapStart, missing);
  ok &= bind(lib, "FPDF_RenderPage_Continue", a.RenderPageContinue, missing);
  ok &= bind(lib, "FPDF_RenderPage_Close", a.RenderPageClose, missing);
  ok &= bind(lib, "FPDFDOC_InitFormFillEnvironment", a.InitFormFillEnvironment, missing);
  ok &= bind(lib, "FPDFDOC_ExitFormFillEnvironment", a.ExitFormFillEnvironment, missing);
  ok &= bind(lib, "FORM_OnAfterLoadPage", a.FormOnAfterLoadPage, missing);
  ok &= bind(lib, "FORM_OnBeforeClosePage", a.FormOnBeforeClosePage, missing);
  ok &= bind(lib, "FPDF_FFLDraw", a.FormDraw, missing);
  ok &= bind(lib, "FPDFPage_Flatten", a.PageFlatten, missing);
  ok &= bind(lib, "FPDFBookmark_GetFirstChild", a.BookmarkGetFirstChild, missing);
  ok &= bind(lib, "FPDFBookmark_GetNextSibling", a.BookmarkGetNextSibling, missing);
  ok &= bind(lib, "FPDFBookmark_GetTitle", a.BookmarkGetTitle, missing);
  ok &= bind(lib, "FPDFBookmark_GetDest", a.BookmarkGetDest, missing);
  ok &= bind(lib, "FPDFBookmark_GetAction", a.BookmarkGetAction, missing);
  ok &= bind(lib, "FPDFAction_GetType", a.ActionGetType, missing);
  ok &= bind(lib, "FPDFAction_GetDest", a.ActionGetDest, missing);
  ok &= bind(lib, "FPDFDest_GetDestPageIndex", a.DestGetDestPageIndex, missing);
  ok &= bind(lib, "FPDF_GetSecurityHandlerRevision", a.GetSecurityHandlerRevision, missing);
  if (!ok) {
    ::dlclose(lib);
    return fail(fmt::format("Quorla's PDF reader could not start.\n{}: {}", path->string(), missing));
  }
  // The library stays loaded for the life of the process.
  pdfium::g_api = a;
  pdfium::LibraryConfig config;
  pdfium::call(a.InitLibraryWithConfig, &config);
  return {};
}

int read_block(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  int fd = *static_cast<int*>(param);
  unsigned long done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<unsigned long>(n);
  }
  return 1;
}

}  // namespace

std::mutex& pdfium_lock() { return g_pdfium_lock; }

Status init_pdfium() {
  if (!g_start) g_start = start_pdfium();
  return *g_start;
}

PdfFileToRead::~PdfFileToRead() {
  if (copy) remove_file_quietly(path);
}

// The open file and the block reader pdfium keeps a pointer to for the life of the document.
struct PdfiumDocument::File {
  std::shared_ptr<PdfFileToRead> read;
  PdfPassword password;
  int fd = -1;
  pdfium::FileAccess access;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// libqpdf's reading of a PDF for pdfium: the document and its page tree (none when libqpdf cannot
// read them: pdfium alone decides about the file then), and whether libqpdf found damage on the way
// (a cross-reference table it rebuilt, an object not where the table says).
struct TreeReading {
  std::shared_ptr<QPDF> pdf;
  std::optional<PdfPageTree> tree;
  bool damaged = false;
};

TreeReading read_page_tree_of(const std::filesystem::path& path, const PdfPassword& password) {
  TreeReading reading;
  try {
    auto pdf = std::make_shared<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.c_str(), password && !password->empty() ? password->c_str() : nullptr);
    auto tree = read_pdf_page_tree(*pdf);
    if (tree) reading.tree = std::move(*tree);
    reading.damaged = pdf->anyWarnings();
    reading.pdf = std::move(pdf);
  } catch (const std::exception&) {
    return {};
  }
  return reading;
}

// The copy of the file whose tree lists the pages of `reading` flat, or none when it cannot be written.
std::shared_ptr<PdfFileToRead> flat_copy(TreeReading& reading) {
  auto out = make_temp_path("pdf");
  if (!out) return nullptr;
  auto file = std::make_shared<PdfFileToRead>(*out, true);
  if (!write_pdf_with_flat_page_tree(*reading.pdf, *reading.tree, *out)) return nullptr;
  return file;
}

// What pdfium made of one file: the document, or the reason it has none.
struct Loaded {
  std::unique_ptr<PdfiumDocument::File> file;
  pdfium::Document doc = nullptr;
  unsigned long error = 0;              // pdfium's, when it refused the file
  std::optional<std::string> os_error;  // when the file did not open
};

// Needs pdfium_lock.
Loaded load_with_pdfium(std::shared_ptr<PdfFileToRead> read, const PdfPassword& password) {
  Loaded loaded;
  auto file = std::make_unique<PdfiumDocument::File>();
  file->read = std::move(read);
  file->password = password;
  file->fd = ::open(file->read->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) {
    loaded.os_error = last_os_error_text();
    return loaded;
  }
  off_t length = ::lseek(file->fd, 0, SEEK_END);
  file->access.file_length = length > 0 ? static_cast<unsigned long>(length) : 0;
  file->access.get_block = read_block;
  file->access.param = &file->fd;
  const auto& a = pdfium::api();
  std::string pw = password.value_or(std::string());
  loaded.doc = pdfium::call(a.LoadCustomDocument, &file->access, pw.c_str());
  if (!loaded.doc) loaded.error = pdfium::call(a.GetLastError);
  loaded.file = std::move(file);
  return loaded;
}

// Whether pdfium, reading the file itself, would read other pages than its page tree lists: it
// refuses a file libqpdf reads pages from, counts otherwise (measured: an update appended to a file
// whose own table is a stream, which pdfium passes over and qpdf and poppler read, leaves pdfium
// with the pages before it), or, where libqpdf found damage, cannot find one of them. Needs
// pdfium_lock.
bool pdfium_reads_otherwise(const Loaded& loaded, const TreeReading& reading) {
  const PdfPageTree& tree = *reading.tree;
  if (!loaded.doc) return loaded.error != pdfium::kErrorPassword && tree.count > 0;
  const auto& a = pdfium::api();
  const int count = pdfium::call(a.GetPageCount, loaded.doc);
  if (count < 0 || static_cast<std::uint64_t>(count) != tree.count) return true;
  if (!reading.damaged) return false;
  for (int i = 0; i < count; ++i) {
    pdfium::SizeF size;
    if (!pdfium::call(a.GetPageSizeByIndexF, loaded.doc, i, &size)) return true;
  }
  return false;
}

}  // namespace

PdfiumDocument::PdfiumDocument(std::unique_lock<std::mutex> guard, std::unique_ptr<File> file, pdfium::Document doc,
                               std::unique_ptr<PdfPageBudget> budget)
    : guard_(std::move(guard)),
      file_(std::move(file)),
      budget_(std::move(budget)),
      doc_(doc),
      memory_at_open_(process_resident_bytes()) {}

PdfiumDocument::PdfiumDocument(PdfiumDocument&& other) noexcept
    : guard_(std::move(other.guard_)),
      file_(std::move(other.file_)),
      budget_(std::move(other.budget_)),
      drawing_(std::move(other.drawing_)),
      doc_(other.doc_),
      form_(other.form_),
      form_tried_(other.form_tried_),
      cancel_(std::move(other.cancel_)),
      memory_at_open_(other.memory_at_open_),
      next_memory_read_(other.next_memory_read_) {
  other.doc_ = nullptr;
  other.form_ = nullptr;
}

PdfiumDocument::~PdfiumDocument() { close(); }

void PdfiumDocument::lock() {
  if (guard_.owns_lock() || !guard_.mutex()) return;
  guard_.lock();
  note_locked();
}

void PdfiumDocument::unlock() {
  if (!guard_.owns_lock()) return;
  note_unlocked();
  guard_.unlock();
}

void PdfiumDocument::close() {
  drawing_.reset();
  if (doc_) {
    lock();
    const auto& a = pdfium::api();
    if (form_) pdfium::call(a.ExitFormFillEnvironment, form_);
    pdfium::call(a.CloseDocument, doc_);
    doc_ = nullptr;
    form_ = nullptr;
  }
  file_.reset();
  unlock();
}

int PdfiumDocument::file_descriptor() const { return file_ ? file_->fd : -1; }

const PdfPassword& PdfiumDocument::password() const {
  static const PdfPassword none;
  return file_ ? file_->password : none;
}

std::uint64_t process_resident_bytes() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::string> PdfiumDocument::stop_reason(int page_index, bool often) {
  if (cancel_ && cancel_->load(std::memory_order_relaxed)) return std::string(kCancelledText);
  const std::uint64_t ceiling = helper_memory_ceiling();
  if (ceiling == 0) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  if (often && now < next_memory_read_) return std::nullopt;
  next_memory_read_ = now + std::chrono::milliseconds(5);
  const std::uint64_t held = process_resident_bytes();
  if (held <= memory_at_open_ || held - memory_at_open_ <= ceiling) return std::nullopt;
  return fmt::format("This file is too big to convert.\npage {}: drawing it took more than {} MiB", page_index + 1,
                     ceiling / kMiB);
}

std::string page_load_failure(const std::string& detail) {
  if (detail == kCancelledText || detail.starts_with("This file is too big to convert.")) return detail;
  return "A page could not be read.\n" + detail;
}

pdfium::Document PdfiumDocument::handle() {
  lock();
  return doc_;
}

int PdfiumDocument::page_count() {
  lock();
  return doc_ ? pdfium::call(pdfium::api().GetPageCount, doc_) : 0;
}

pdfium::FormHandle PdfiumDocument::drawing_form() {
  lock();
  if (!form_tried_ && doc_) {
    form_tried_ = true;
    if (!budget_->has_form_fields()) return form_;
    const auto steps = form_field_steps(file_->read->path, file_->password, kPdfFormFieldSteps);
    // The form-fill environment lets the pages draw their interactive form fields.
    static pdfium::FormFillInfo form_info;
    if (steps && *steps <= kPdfFormFieldSteps) form_ = pdfium::call(pdfium::api().InitFormFillEnvironment, doc_, &form_info);
  }
  return form_;
}

Result<PdfiumDocument> open_pdfium_document(const std::filesystem::path& path, const PdfPassword& password) {
  // libqpdf reads the page tree before the lock is taken; a tree that pdfium would not follow as it
  // is listed is handed over as a flat copy from the start.
  TreeReading reading = read_page_tree_of(path, password);
  std::shared_ptr<PdfFileToRead> to_read;
  if (reading.tree && !reading.tree->as_listed) to_read = flat_copy(reading);
  if (!to_read) to_read = std::make_shared<PdfFileToRead>(path, false);

  std::unique_lock guard(g_pdfium_lock);
  note_locked();
  struct Unmark {
    std::unique_lock<std::mutex>& g;
    ~Unmark() {
      if (g.owns_lock()) note_unlocked();
    }
  } unmark{guard};

  if (auto started = init_pdfium(); !started) return started.take_error();

  Loaded loaded = load_with_pdfium(to_read, password);
  const bool copy_tried = to_read->copy;
  if (copy_tried && !loaded.doc) loaded = load_with_pdfium(std::make_shared<PdfFileToRead>(path, false), password);
  if (loaded.os_error) return fail(fmt::format("This PDF could not be opened.\n{}: {}", path.string(), *loaded.os_error));
  if (!copy_tried && reading.tree && pdfium_reads_otherwise(loaded, reading)) {
    // The copy is written without the lock; what pdfium opened stays open until the copy replaces it.
    note_unlocked();
    guard.unlock();
    auto copy = flat_copy(reading);
    guard.lock();
    note_locked();
    if (copy) {
      Loaded again = load_with_pdfium(std::move(copy), password);
      if (again.doc) {
        if (loaded.doc) pdfium::call(pdfium::api().CloseDocument, loaded.doc);
        loaded = std::move(again);
      }
    }
  }
  if (!loaded.doc) {
    if (loaded.error == pdfium::kErrorPassword) return fail("This PDF has a password.");
    return fail(fmt::format("This PDF could not be read.\n{}: {}", path.string(), pdfium::error_name(loaded.error)));
  }
  auto budget = std::make_unique<PdfPageBudget>(loaded.file->read->path, password);
  if (reading.pdf && reading.tree) budget->adopt(reading.pdf, std::move(reading.tree->order));
  else budget->adopt(nullptr, {});
  guard.release();  // ownership moves to the document, which stays marked as holding the lock
  std::unique_lock<std::mutex> held(g_pdfium_lock, std::adopt_lock);
  return PdfiumDocument(std::move(held), std::move(loaded.file), loaded.doc, std::move(budget));
}

Result<int> count_pdf_pages(const std::filesystem::path& path, const PdfPassword& password) {
  auto counted = count_pdf_pages_to_read(path, password);
  if (!counted) return counted.take_error();
  return counted->count;
}

Result<PdfPagesToRead> count_pdf_pages_to_read(const std::filesystem::path& path, const PdfPassword& password) {
  auto doc = open_pdfium_document(path, password);
  if (!doc) return doc.take_error();
  PdfPagesToRead counted{doc->page_count(), doc->file_to_read()};
  doc->close();
  return counted;
}

std::shared_ptr<const PdfFileToRead> PdfiumDocument::file_to_read() const {
  return file_ ? file_->read : nullptr;
}

std::string pdfium_last_error_name() { return pdfium::error_name(pdfium::call(pdfium::api().GetLastError)); }

Result<PdfiumPage> PdfiumPage::load(PdfiumDocument& doc, int index, PageUse use) {
  if (auto stop = doc.stop_reason(index)) return fail(*stop);
  if (auto why = doc.page_budget().over_budget(index)) return fail(fmt::format("page {}: {}", index + 1, *why));
  const auto& a = pdfium::api();
  auto load_page = [&]() -> Result<pdfium::Page> {
    pdfium::Page page = pdfium::call(a.LoadPage, doc.handle(), index);
    if (!page) {
      // pdfium sets no error of its own for a page it cannot find in the file.
      const unsigned long code = pdfium::call(a.GetLastError);
      if (code == 0) return fail(fmt::format("page {}: its page object is missing or damaged", index + 1));
      return fail(fmt::format("page {}: {}", index + 1, pdfium::error_name(code)));
    }
    return page;
  };
  auto page = load_page();
  if (!page) return page.take_error();
  // Reading the page's content is pdfium's longest stretch that cannot be stopped inside.
  if (auto stop = doc.stop_reason(index)) {
    pdfium::call(a.ClosePage, *page);
    return fail(*stop);
  }
  if (use == PageUse::measure || pdfium::call(a.GetAnnotCount, *page) == 0) return PdfiumPage(*page, nullptr);
  if (use == PageUse::draw)
    if (pdfium::FormHandle form = doc.drawing_form()) {
      pdfium::call(a.FormOnAfterLoadPage, *page, form);
      return PdfiumPage(*page, form);
    }
  // What the annotations show becomes part of the page, which pdfium reads again to see it.
  if (pdfium::call(a.PageFlatten, *page, pdfium::kFlattenForDisplay) != pdfium::kFlattenDone)
    return PdfiumPage(*page, nullptr);
  pdfium::call(a.ClosePage, *page);
  if (auto stop = doc.stop_reason(index)) return fail(*stop);
  page = load_page();
  if (!page) return page.take_error();
  return PdfiumPage(*page, nullptr);
}

PdfiumPage::~PdfiumPage() {
  if (!page_) return;
  const auto& a = pdfium::api();
  if (form_) pdfium::call(a.FormOnBeforeClosePage, page_, form_);
  pdfium::call(a.ClosePage, page_);
}

float PdfiumPage::width() const { return pdfium::call(pdfium::api().GetPageWidthF, page_); }
float PdfiumPage::height() const { return pdfium::call(pdfium::api().GetPageHeightF, page_); }
int PdfiumPage::rotation() const { return pdfium::call(pdfium::api().GetPageRotation, page_); }

bool PdfiumPage::draws_nothing() const {
  const auto& a = pdfium::api();
  return pdfium::call(a.CountPageObjects, page_) == 0 && pdfium::call(a.GetAnnotCount, page_) == 0;
}

}  // namespace quorla

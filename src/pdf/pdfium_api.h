// Our own declarations of the few pdfium calls we make, and the binding layer that serialises them.
// pdfium is loaded with dlopen (pdfium.cpp); nothing here includes a pdfium header. Every call goes
// through `pdfium_call`, which holds the binding layer's per-call lock; callers hold `pdfium_lock`
// (pdfium.h) around a whole stretch of work, and never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorla::pdfium {

// Opaque handles, as pdfium hands them out.
using Document = struct fpdf_document_t__*;
using Page = struct fpdf_page_t__*;
using TextPage = struct fpdf_textpage_t__*;
using Bitmap = struct fpdf_bitmap_t__*;
using FormHandle = struct fpdf_form_handle_t__*;
using Bookmark = struct fpdf_bookmark_t__*;
using Action = struct fpdf_action_t__*;
using Dest = struct fpdf_dest_t__*;

struct LibraryConfig {
  int version = 2;
  const char** user_font_paths = nullptr;
  void* isolate = nullptr;
  unsigned int v8_embedder_slot = 0;
};

// pdfium's block reader: it asks for `size` bytes at `position`; non-zero means the bytes are there.
struct FileAccess {
  unsigned long file_length = 0;
  int (*get_block)(void* param, unsigned long position, unsigned char* buffer, unsigned long size) = nullptr;
  void* param = nullptr;
};

// The form-fill environment of version 1 with every callback and the script platform left empty:
// pdfium checks each one before it calls it. All zero, so the exact field layout does not matter;
// the room behind version 1's fields keeps any later read inside our object.
struct FormFillInfo {
  int version = 1;
  void* fields[96] = {};
};

// A page's size in points, as FPDF_GetPageSizeByIndexF reports it.
struct SizeF {
  float width = 0;
  float height = 0;
};

// pdfium's pause hook for drawing a page a stretch at a time: asked between objects whether to
// stop; non-zero stops the stretch (the drawing can go on or be closed).
struct Pause {
  int version = 1;
  int (*need_to_pause_now)(Pause* self) = nullptr;
  void* user = nullptr;
};
// What FPDF_RenderPageBitmap_Start and FPDF_RenderPage_Continue report.
inline constexpr int kRenderToBeContinued = 1;
inline constexpr int kRenderDone = 2;
inline constexpr int kRenderFailed = 3;

// Error codes of FPDF_GetLastError.
inline constexpr unsigned long kErrorPassword = 4;

// Render flags.
inline constexpr int kRenderAnnotations = 0x01;
// FPDFPage_Flatten: the annotations as they show on screen; the page changed reports 1.
inline constexpr int kFlattenForDisplay = 0;
inline constexpr int kFlattenDone = 1;
// Bitmap format: four bytes per pixel, blue, green, red, alpha.
inline constexpr int kBitmapBgra = 4;

// Action types of FPDFAction_GetType.
inline constexpr unsigned long kActionGoTo = 1;

struct Api {
  void (*InitLibraryWithConfig)(const LibraryConfig*);
  Document (*LoadCustomDocument)(FileAccess*, const char* password);
  unsigned long (*GetLastError)();
  void (*CloseDocument)(Document);
  int (*GetPageCount)(Document);
  Page (*LoadPage)(Document, int index);
  void (*ClosePage)(Page);
  float (*GetPageWidthF)(Page);
  float (*GetPageHeightF)(Page);
  int (*GetPageSizeByIndexF)(Document, int index, SizeF* size);  // without reading the page's content
  int (*GetPageRotation)(Page);
  int (*CountPageObjects)(Page);
  int (*GetAnnotCount)(Page);
  TextPage (*TextLoadPage)(Page);
  void (*TextClosePage)(TextPage);
  int (*TextCountChars)(TextPage);
  unsigned int (*TextGetUnicode)(TextPage, int index);
  Bitmap (*BitmapCreateEx)(int width, int height, int format, void* first_scan, int stride);
  void (*BitmapDestroy)(Bitmap);
  int (*BitmapFillRect)(Bitmap, int left, int top, int width, int height, unsigned long color);
  void* (*BitmapGetBuffer)(Bitmap);
  int (*BitmapGetStride)(Bitmap);
  void (*RenderPageBitmap)(Bitmap, Page, int start_x, int start_y, int size_x, int size_y, int rotate, int flags);
  int (*RenderPageBitmapStart)(Bitmap, Page, int start_x, int start_y, int size_x, int size_y, int rotate, int flags,
                               Pause*);
  int (*RenderPageContinue)(Page, Pause*);
  void (*RenderPageClose)(Page);
  FormHandle (*InitFormFillEnvironment)(Document, FormFillInfo*);
  void (*ExitFormFillEnvironment)(FormHandle);
  void (*FormOnAfterLoadPage)(Page, FormHandle);
  void (*FormOnBeforeClosePage)(Page, FormHandle);
  void (*FormDraw)(FormHandle, Bitmap, Page, int start_x, int start_y, int size_x, int size_y, int rotate,
                   int flags);
  int (*PageFlatten)(Page, int flag);
  Bookmark (*BookmarkGetFirstChild)(Document, Bookmark);
  Bookmark (*BookmarkGetNextSibling)(Document, Bookmark);
  unsigned long (*BookmarkGetTitle)(Bookmark, void* buffer, unsigned long length);
  Dest (*BookmarkGetDest)(Document, Bookmark);
  Action (*BookmarkGetAction)(Bookmark);
  unsigned long (*ActionGetType)(Action);
  Dest (*ActionGetDest)(Document, Action);
  int (*DestGetDestPageIndex)(Document, Dest);
  int (*GetSecurityHandlerRevision)(Document);  // -1 when the document is not encrypted
};

// The bound functions; valid once pdfium has started (pdfium.cpp).
const Api& api();

// The binding layer's per-call lock and its counting hook: how many calls ran, how many threads
// were inside a call (waiting for the per-call lock included) at the same moment at most, and how
// many calls were made by a thread that did not hold `pdfium_lock`. With the lock discipline kept,
// the most is 1 and none is made outside the lock.
struct CallStats {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::atomic<std::uint64_t> outside_lock{0};
};
CallStats& call_stats();
std::mutex& call_mutex();
bool this_thread_holds_pdfium_lock();

// One pdfium call under the per-call lock.
template <class F, class... Args>
auto call(F fn, Args... args) {
  auto& stats = call_stats();
  stats.calls.fetch_add(1, std::memory_order_relaxed);
  if (!this_thread_holds_pdfium_lock()) stats.outside_lock.fetch_add(1, std::memory_order_relaxed);
  int now = stats.in_flight.fetch_add(1) + 1;
  int most = stats.most_in_flight.load();
  while (now > most && !stats.most_in_flight.compare_exchange_weak(most, now)) {
  }
  struct Leave {
    ~Leave() { call_stats().in_flight.fetch_sub(1); }
  } leave;
  std::lock_guard lock(call_mutex());
  return fn(args...);
}

// pdfium's name of an error code ("format error", ...).
const char* error_name(unsigned long code);

}  // namespace quorla::pdfium

// The program's side of the page-drawing helper (quorla-page-drawer): the canvas a document's pages
// are drawn into, shared with the helper, and the helper itself, started by exec once for a
// document and watched while it draws: the job's stop and the memory ceiling end it at once, and
// the next page it is asked for starts a fresh one. Used by the thread that uses the document.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/file_io.h"

namespace quorla {

// The memory a page is drawn into: a memfd mapped here and, while it draws, in the helper. Kept
// from page to page, so that a page does not fault in fresh memory; made anew when a page needs
// more, or much less.
class PageCanvas {
 public:
  PageCanvas() = default;
  ~PageCanvas();
  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  // At least `bytes` of it, or none when the memory cannot be had.
  std::uint8_t* ensure(std::size_t bytes);
  std::uint8_t* memory() const { return static_cast<std::uint8_t*>(memory_); }
  int fd() const { return fd_.get(); }
  std::size_t size() const { return size_; }
  // Counts the canvases made: a helper maps the canvas anew when it changed.
  std::uint64_t generation() const { return generation_; }

 private:
  UniqueFd fd_;
  void* memory_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t generation_ = 0;
};

// What the helper needs to open the document: the program's own open file (the helper reads the
// same bytes, whatever happens to the path), its password (sent over the channel, never on a
// command line), and whether its form fields are drawn by pdfium's form-fill environment.
struct DrawHelperDocument {
  int fd = -1;
  std::string password;
  bool use_form = false;
};

// How a page the helper was asked to draw ended.
struct HelperDrawing {
  enum class End {
    drawn,         // `status` is pdfium's
    not_loaded,    // pdfium could not load the page: `error` is its error code
    stopped,       // the watch said stop: `stop` is its answer
    past_ceiling,  // the helper grew past the memory ceiling
    died,          // the helper ended without an answer
    unavailable,   // no helper could be started or open the document: draw it here
  };
  End end = End::unavailable;
  int status = 0;
  unsigned long error = 0;
  std::string stop;
};

// Asked every few milliseconds while the helper works: a stop's answer ends the helper.
using DrawWatch = std::function<std::optional<std::string>()>;

class PageDrawing {
 public:
  PageDrawing();
  ~PageDrawing();  // ends the helper
  PageDrawing(const PageDrawing&) = delete;
  PageDrawing& operator=(const PageDrawing&) = delete;

  PageCanvas& canvas() { return canvas_; }
  // Page `index` drawn by the helper into the canvas (at least width x height x 4 bytes, made
  // first), rows of width x 4 bytes; the helper started and handed the document first when none
  // runs. `ceiling` (0: none) is how far the helper may grow past what it held once it had opened
  // the document.
  HelperDrawing draw(const DrawHelperDocument& document, int index, int width, int height, std::uint64_t ceiling,
                     const DrawWatch& watch);

 private:
  struct Helper;
  HelperDrawing start(const DrawHelperDocument& document, std::uint64_t ceiling, const DrawWatch& watch);
  PageCanvas canvas_;
  std::unique_ptr<Helper> helper_;
  bool unavailable_ = false;  // a helper could not be started or could not open the document
};

// The helper program: beside the running program, whichever of ours it is (quorla, the developer
// driver, a test or a bench, all built into one folder).
std::filesystem::path page_drawer_program();

// Tests: the helpers this process started, and the last one's pid and peak: its most resident
// memory past what it held once it had opened its document.
struct PageDrawerStats {
  int started = 0;
  pid_t pid = -1;
  std::uint64_t peak_growth = 0;
};
PageDrawerStats page_drawer_stats();

}  // namespace quorla

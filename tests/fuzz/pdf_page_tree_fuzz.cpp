// Fuzz target of the one reading of a page tree: any bytes as a PDF opened by libqpdf, its tree
// walked (loops passed over, repeated nodes counted by their kept count) and, where readers would
// follow it otherwise, written out flat. Nothing may crash, loop or run past the walk's budget, no
// page may be listed that the count does not hold, and the flat copy must read back with the same
// pages, as listed where no page repeats.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/budgets.h"
#include "pdf/qpdf_pages.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string copy = "/tmp/pdf_page_tree_fuzz-" + std::to_string(::getpid()) + ".pdf";
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("fuzz.pdf", reinterpret_cast<const char*>(data), size);
    auto tree = read_pdf_page_tree(pdf);
    if (!tree) return 0;
    if (tree->pages.size() > tree->count || tree->order.size() > tree->count) std::abort();
    if (tree->steps > kPdfPageTreeSteps) std::abort();
    if (tree->as_listed || tree->order.size() != tree->count) return 0;
    if (!write_pdf_with_flat_page_tree(pdf, *tree, copy)) return 0;
    const bool repeats = tree->pages.size() != tree->count;
    try {
      QPDF again;
      again.setSuppressWarnings(true);
      again.processFile(copy.c_str());
      auto flat = read_pdf_page_tree(again);
      if (!flat || flat->count != tree->count || (!repeats && !flat->as_listed)) std::abort();
    } catch (const std::exception&) {
      std::abort();  // a copy that was written reads back
    }
  } catch (const std::exception&) {
    // libqpdf's refusal of the file: what the tool answers as "could not be read"
  }
  ::unlink(copy.c_str());
  return 0;
}

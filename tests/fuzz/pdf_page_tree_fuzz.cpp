// Fuzz target of the page tree as Compress counts it: any bytes as a PDF opened by libqpdf, its tree
// walked (loops passed over, repeated nodes counted by their kept count). Nothing may crash, loop or
// recurse past the depth budget, and no page may be listed that the count does not hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/qpdf_pages.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("fuzz.pdf", reinterpret_cast<const char*>(data), size);
    auto tree = read_pdf_page_tree(pdf);
    if (tree.ok() && tree->pages.size() > tree->count) std::abort();
  } catch (const std::exception&) {
    // libqpdf's refusal of the file: what the tool answers as "could not be read"
  }
  return 0;
}

// Fuzz target of the page budget: any bytes as a PDF file, its first pages measured by libqpdf
// (their content unpacked through the counter, each stream once; the forms, patterns, glyphs and
// appearances they draw counted per use, nested draws multiplying). Nothing may crash or loop, and
// no unpacked byte count may pass its budget by more than the one step that tells it is over.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/budgets.h"
#include "pdf/page_budget.h"

using namespace quorla;

namespace {

std::string scratch_file() {
  char name[] = "/tmp/quorla-fuzz-pdf-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) std::abort();
  ::close(fd);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_file();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  PdfPageBudget budget(path, std::nullopt);
  for (int page = 0; page < 3; ++page) {
    const PageCost cost = budget.measure(page);
    if (cost.content_bytes > kPdfPageContentBytes + 1) std::abort();
    budget.over_budget(page);
    budget.is_blank(page);
  }
  budget.has_form_fields();
  return 0;
}

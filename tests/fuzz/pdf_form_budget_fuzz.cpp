// Fuzz target of the form walk: any bytes as a PDF file, its field tree and its pages' widgets
// walked by libqpdf the way pdfium loads them. Nothing may crash or loop, and the count stops just
// past its budget.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf/form_budget.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/quorla-fuzz-form-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  constexpr std::uint64_t kBudget = 20'000;
  const auto steps = form_field_steps(path, std::nullopt, kBudget);
  if (steps && *steps > kBudget + 1) std::abort();
  return 0;
}

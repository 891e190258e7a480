// Fuzz target of the first check of workbooks: the bytes checked as each of the four formats.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/workbook_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (auto format : {quorla::WorkbookFormat::xls, quorla::WorkbookFormat::xlsx, quorla::WorkbookFormat::xlsb,
                      quorla::WorkbookFormat::ods})
    (void)quorla::check_workbook_bytes_first(bytes, format);
  return 0;
}

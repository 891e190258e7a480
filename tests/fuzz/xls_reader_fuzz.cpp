// Fuzz target of the xls workbook reader: the bytes opened as xls, every sheet read.
#include "workbook_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorla_fuzz::read_workbook_bytes(data, size, quorla::WorkbookFormat::xls);
}

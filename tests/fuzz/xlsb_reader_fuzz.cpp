// Fuzz target of the xlsb workbook reader: the bytes opened as xlsb, every sheet read.
#include "workbook_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorla_fuzz::read_workbook_bytes(data, size, quorla::WorkbookFormat::xlsb);
}

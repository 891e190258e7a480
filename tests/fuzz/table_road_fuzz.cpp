// Fuzz target of the sheet-to-table road: the bytes opened as each workbook format that takes them,
// measured and fed row by row into tables whose cells keep their places (within the held budget),
// and every sheet within the written budget written as CSV into /dev/null. (The ODS writer's zip writer needs what this
// compiler's library lacks.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/csv_writer.h"
#include "data/workbook_table.h"
#include "formats/workbook.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const ProgressSink quiet;
  for (WorkbookFormat format : {WorkbookFormat::xlsx, WorkbookFormat::ods, WorkbookFormat::xlsb, WorkbookFormat::xls}) {
    auto book = open_workbook_bytes(bytes, format);
    if (!book) continue;
    auto tables = read_workbook_tables(std::move(*book));
    if (!tables) continue;
    for (const SheetTable& sheet : *tables) (void)write_sheet_csv("/dev/null", sheet, ',', quiet);
  }
  return 0;
}

// Fuzz support of the workbook readers: whatever bytes arrive are opened as one format, then
// every sheet is read under a budget of cells, as the table conversion would read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/workbook.h"

namespace quorla_fuzz {

inline int read_workbook_bytes(const std::uint8_t* data, std::size_t size, quorla::WorkbookFormat format) {
  auto book = quorla::open_workbook_bytes(std::vector<std::uint8_t>(data, data + size), format);
  if (!book) return 0;
  // Measured, then every sheet read row by row as both roads read it.
  auto extents = (*book)->measure({});
  if (extents) {
    for (std::size_t i = 0; i < (*book)->sheets().size(); ++i)
      (void)quorla::read_sheet_rows(**book, i, (*extents)[i],
                                    [](std::uint32_t, std::span<const quorla::WorkbookCell>) -> quorla::Status { return {}; });
  }
  // Every worksheet in one reading, as the CSV road reads them.
  std::size_t all = 0;
  (void)(*book)->read_worksheets([&](std::size_t, const quorla::WorkbookCell&) -> quorla::Status {
    return ++all > 100000 ? quorla::fail("budget") : quorla::Status();
  });
  for (std::size_t i = 0; i < (*book)->sheets().size(); ++i) {
    std::size_t cells = 0;
    (void)(*book)->read_sheet(i, [&](const quorla::WorkbookCell& cell) -> quorla::Status {
      if (++cells > 100000) return quorla::fail("budget");
      (void)cell.value.text.size();
      return {};
    });
  }
  return 0;
}

}  // namespace quorla_fuzz

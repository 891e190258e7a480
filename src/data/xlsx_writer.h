// The XLSX writer: a TableSink over libxlsxwriter. Every sheet is streamed (the library's
// constant-memory mode, workbook-wide, with its temporary files in a private scratch folder), cells
// are typed with fixed number formats for dates, times and durations, a header row of texts is
// bold, and sheets of at most 20,000 rows get column widths fitted to their texts (at most 400 px).
// Dates the library cannot hold and texts beyond 32,767 characters are settled here first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "formats/table.h"

namespace quorla {

// The width in pixels that a text takes in the default font (Calibri 11), bold or not.
std::uint32_t text_pixel_width(std::string_view text, bool bold);

class XlsxTableWriter : public TableSink {
 public:
  // Nothing is written to `path` before finish(); a writer dropped before it leaves no file.
  static Result<std::unique_ptr<XlsxTableWriter>> create(const std::filesystem::path& path);
  ~XlsxTableWriter() override;

  Status begin_sheet(std::string_view name, std::uint64_t row_count, std::uint64_t column_count) override;
  Status add_row(std::uint64_t row_index, std::span<const TableCell> cells) override;
  Status add_placed_row(std::uint64_t row_index, std::span<const PlacedCell> cells) override;
  Status end_sheet() override;
  Status finish();

  struct State;

 private:
  explicit XlsxTableWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace quorla

// The ODS writer: a TableSink that streams the table model into an OpenDocument spreadsheet
// (mimetype, manifest, an empty styles part and content.xml) without holding the table, plus the
// sheet-name rule and the header-row test the XLSX writer shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "formats/table.h"

namespace quorla {

// A sheet name made safe and unique: [ ] : * ? / \ and control characters as "_", apostrophes
// trimmed at both ends, "History" taken as "History 1", cut to `maximum` characters with " (n)"
// for a name already used (compared in Unicode lower case). The result is recorded as used.
std::string workbook_sheet_name(std::string_view name, std::unordered_set<std::string>& used, std::size_t maximum);
// A row's value by its column, as both writers walk a row: only the cells that hold something.
struct TableValueAt {
  std::uint64_t column = 0;
  const TableCell* value = nullptr;
};
// Row 0 holding at least one text cell and nothing but text and empty cells.
bool header_row(std::uint64_t row_index, std::span<const TableCell> cells);
bool header_row(std::uint64_t row_index, std::span<const TableValueAt> cells);
// "This sheet is too big for a spreadsheet file.\n{name}: {rows} rows, {columns} columns" when
// the sheet passes 1,048,576 rows or 16,384 columns.
Status check_sheet_size(std::string_view name, std::uint64_t rows, std::uint64_t columns);

// Pieces of content.xml, exposed for their tests.
std::string escape_ods_attribute(std::string_view text);
void write_ods_paragraphs(std::string& xml, std::string_view text);
std::string ods_time_value(double seconds);
// The fixed parts of the package: the manifest, the styles part and the head of content.xml.
std::string_view ods_manifest_xml();
std::string_view ods_styles_xml();
std::string_view ods_content_head();

class OdsTableWriter : public TableSink {
 public:
  static Result<std::unique_ptr<OdsTableWriter>> create(const std::filesystem::path& path);
  ~OdsTableWriter() override;

  Status begin_sheet(std::string_view name, std::uint64_t row_count, std::uint64_t column_count) override;
  Status add_row(std::uint64_t row_index, std::span<const TableCell> cells) override;
  Status add_placed_row(std::uint64_t row_index, std::span<const PlacedCell> cells) override;
  Status end_sheet() override;
  Status finish();

  struct State;

 private:
  explicit OdsTableWriter(std::unique_ptr<State> state);
  Status write_row(std::uint64_t row_index, std::span<const TableValueAt> cells);
  Status flush_ods_buffer();
  std::unique_ptr<State> s_;
};

}  // namespace quorla

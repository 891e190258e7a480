// The CSV/TSV writer of the table conversions: UTF-8 with a byte order mark, fields quoted only
// when they hold the delimiter, a double quote, CR or LF (quotes doubled), CR LF after every
// record, through an 8 KiB buffer; and write_sheet_csv, one SheetTable as one such file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "formats/byte_io.h"
#include "formats/table.h"

namespace quorla {

class CsvWriter {
 public:
  CsvWriter(UniqueFd file, char delimiter);
  // One field of the current record.
  Status field(std::string_view text);
  // `n` empty fields of the current record, written as their delimiters in one go.
  Status empty_fields(std::uint64_t n);
  // For a spool that is copied out again (finish_spool): a long run of delimiters is written as a
  // NUL, its count in decimal and a NUL, and a field holding a NUL is quoted, so a NUL outside
  // quotes is always such a run.
  void compact_empty_runs() { compact_ = true; }
  bool compacted() const { return compacted_; }
  // Ends the record (a record of one empty field is written as "" so it is not an empty line).
  Status end_record();
  // Writes what is buffered and closes the file.
  Status finish();

 private:
  UniqueFd file_;
  BufferedFileWriter out_;
  char delimiter_;
  std::size_t fields_ = 0;
  bool last_empty_ = false;
  bool compact_ = false, compacted_ = false;
};

// The records every CsvWriter on this thread has ended so far: what a conversion wrote, spools
// included, before its refusal came (tests read it around one conversion).
std::uint64_t csv_records_written_on_this_thread();

// The run of delimiters from which a compacting writer writes a count instead.
inline constexpr std::uint64_t kCompactedDelimiterRun = 64;

// What one sheet will make as CSV/TSV: its rows, each record as wide as the widest (at least one
// field), and the values it stores.
struct CsvSheetSize {
  std::string_view name;
  std::uint64_t rows = 0, width = 1, held = 0;
};
// Whether the sheets may be written as CSV/TSV, all of them from one source: the first sheet with
// which they pass the written budget of core/budgets.h gives "This sheet is too big to
// convert.\n{name}: {rows} rows, {columns} columns".
Status check_csv_outputs(std::span<const CsvSheetSize> sheets);

// A writer on a new (or truncated) file; "Could not save here.\n{}" when it cannot be created.
Result<std::unique_ptr<CsvWriter>> open_csv_writer(const std::filesystem::path& path, char delimiter);

// One sheet as a CSV/TSV file, fed row by row: every record as wide as the column count given to
// begin_sheet (at least one field), fields as cell_text. finish() completes the file.
class CsvSheetWriter final : public TableSink {
 public:
  explicit CsvSheetWriter(std::unique_ptr<CsvWriter> writer) : writer_(std::move(writer)) {}
  Status begin_sheet(std::string_view name, std::uint64_t row_count, std::uint64_t column_count) override;
  Status add_row(std::uint64_t row_index, std::span<const TableCell> cells) override;
  Status end_sheet() override { return {}; }
  Status finish();

 private:
  std::unique_ptr<CsvWriter> writer_;
  std::uint64_t width_ = 1;
  std::string text_;
};

// The sheet with every record as wide as its longest row (at least one field), fields as
// cell_text; cancel test and progress every 10,000 rows. A sheet that would make more fields than
// the written budget of core/budgets.h allows for the cells it holds is refused before anything is
// written ("This sheet is too big to convert.\n{name}: {rows} rows, {columns} columns").
Status write_sheet_csv(const std::filesystem::path& path, const SheetTable& sheet, char delimiter,
                       const ProgressSink& progress);

}  // namespace quorla

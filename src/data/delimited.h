// CSV and TSV files as tables: the delimiter ("sep=" line, TSV extension or a count over the first
// lines), a measuring pass, field typing, and the feeding of one sheet named after the file. Also
// the date and time parsers that the workbook reading shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "formats/csv_records.h"
#include "formats/table.h"

namespace quorla {

struct DelimitedText {
  std::string text;        // the whole decoded file
  std::size_t start = 0;   // where the records begin (past a "sep=" line)
  char delimiter = ',';
};

struct DelimitedSize {
  std::uint64_t rows = 0;     // records up to the last one with content
  std::uint64_t columns = 0;  // the widest record up to its last non-empty field
};

Result<DelimitedText> prepare_delimited_text(const std::filesystem::path& path);
char choose_delimiter(std::string_view text);
Result<DelimitedSize> count_delimited_rows(const DelimitedText& d);
// The reader over d's records, with the settings every pass uses.
inline CsvRecordReader delimited_records(const DelimitedText& d) {
  return CsvRecordReader(std::string_view(d.text).substr(d.start), d.delimiter);
}

// A record's typed cells, trailing empty cells removed; `row` is reused.
void delimited_record_to_row(const CsvRecord& record, char delimiter, std::vector<TableCell>& row);
TableCell parse_delimited_field(std::string_view field, bool decimal_comma);
std::optional<TableDateTime> parse_date_or_datetime(std::string_view text);
struct TimeOfDay {
  std::uint32_t hour = 0, minute = 0, second = 0, millisecond = 0;
};
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);
std::optional<std::uint32_t> parse_u32_digits(std::string_view text);

// Feeds the file as one sheet named after its stem: progress 0.2, then the 10,000-row checkpoints.
Status read_delimited_table(const std::filesystem::path& path, const ProgressSink& progress, TableSink& sink);

}  // namespace quorla

// The CSV/TSV writer.
#include "data/csv_writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/budgets.h"
#include "data/text.h"
#include "data/workbook_table.h"

namespace quorla {

namespace {

// Writes tables as delimited text, field by field, through a buffered writer. Each record is a run
// of field calls closed by end_record, and finish has to come last to empty the buffer and close
// the file. CsvSheetWriter builds on this and makes each row equally wide, while the size check
// runs before the output file is created, so a refused table leaves none behind.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Counts for all writers on the thread and is not reset, so one job's share is the difference
// between two readings.
thread_local std::uint64_t records_written = 0;

}  // namespace

std::uint64_t csv_records_written_on_this_thread() { return records_written; }

// out_ borrows the descriptor owned by file_, so file_ has to be initialised before it.
CsvWriter::CsvWriter(UniqueFd file, char delimiter)
    : file_(std::move(file)), out_(file_.get(), 8192), delimiter_(delimiter) {
  // The byte order mark opens the buffer; nothing reaches the file before it fills or flushes.
  (void)out_.write(as_bytes("\xEF\xBB\xBF"));
}

Status CsvWriter::field(std::string_view text) {
  if (fields_++ != 0)
    if (auto s = out_.write(as_bytes(std::string_view(&delimiter_, 1))); !s) return s;
  last_empty_ = text.empty();
  // NUL is special only in compact mode, where bare NULs mark a shortened run of delimiters;
  // quoting keeps text that contains one apart from such a mark. The explicit length is needed
  // because NUL is part of the set.
  const char special[] = {delimiter_, '"', '\r', '\n', '\0'};
  if (text.find_first_of(std::string_view(special, compact_ ? 5 : 4)) == std::string_view::npos)
    return out_.write(as_bytes(text));
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    // A quote inside the text is doubled: a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return out_.write(as_bytes(quoted));
}

Status CsvWriter::empty_fields(std::uint64_t n) {
  if (n == 0) return {};
  // The first field of a record has no delimiter before it. With commas, three empty fields after
  // "a" give "a,,," and three at the start of a record give ",,".
  std::uint64_t delimiters = fields_ == 0 ? n - 1 : n;
  fields_ += n;
  last_empty_ = true;
  if (compact_ && delimiters >= kCompactedDelimiterRun) {
    compacted_ = true;
    // Writes the number of delimiters between two NULs in place of the delimiters themselves.
    // fields_ has already grown by the full n, so the record continues as if they had been
    // written.
    const std::string run = fmt::format("{}{}{}", '\0', delimiters, '\0');
    return out_.write(as_bytes(run));
  }
  // One block of at most 4096 delimiters is written repeatedly, so memory stays small however
  // large n is.
  const std::string run(static_cast<std::size_t>(std::min<std::uint64_t>(delimiters, 4096)), delimiter_);
  while (delimiters > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(delimiters, run.size()));
    if (auto s = out_.write(as_bytes(std::string_view(run).substr(0, take))); !s) return s;
    delimiters -= take;
  }
  return {};
}

Status CsvWriter::end_record() {
  // A record whose only field is empty is written as a pair of quotes; otherwise it would be a
  // blank line, which many readers skip.
  std::string_view end = fields_ == 1 && last_empty_ ? "\"\"\r\n" : "\r\n";
  fields_ = 0;
  ++records_written;
  return out_.write(as_bytes(end));
}

Status CsvWriter::finish() {
  if (auto s = out_.flush(); !s) return s;
  return file_.close();
}

Status check_csv_outputs(std::span<const CsvSheetSize> sheets) {
  std::uint64_t held = 0;
  for (const CsvSheetSize& sheet : sheets) held += sheet.held;
  // The allowance is worked out from the cells held in all sheets together, and each sheet then
  // uses up part of it.
  std::uint64_t left = table_output_fields(held);
  for (const CsvSheetSize& sheet : sheets) {
    const std::uint64_t width = std::max<std::uint64_t>(sheet.width, 1);
    // Dividing avoids an overflow in rows times width, and the product below then cannot exceed
    // left. With 100 left and width 30, three rows fit and leave 10, while four are refused.
    if (sheet.rows > left / width) return fail(sheet_too_big_message(sheet.name, sheet.rows, width));
    left -= sheet.rows * width;
  }
  return {};
}

Result<std::unique_ptr<CsvWriter>> open_csv_writer(const std::filesystem::path& path, char delimiter) {
  auto file = create_for_writing(path);
  if (!file) return fail(fmt::format("Could not save here.\n{}", file.error()));
  auto writer = std::make_unique<CsvWriter>(std::move(*file), delimiter);
  return writer;
}

Status CsvSheetWriter::begin_sheet(std::string_view, std::uint64_t, std::uint64_t column_count) {
  // Must run before add_row, which relies on this width. The minimum of one gives each row of a
  // sheet without columns one empty field.
  width_ = std::max<std::uint64_t>(column_count, 1);
  return {};
}

Status CsvSheetWriter::add_row(std::uint64_t, std::span<const TableCell> cells) {
  for (std::uint64_t j = 0; j < width_; ++j) {
    // Short rows are filled up with empty fields; cells beyond the width announced in begin_sheet
    // are not written.
    text_ = j < cells.size() ? cell_text(cells[j]) : std::string();
    if (auto s = writer_->field(text_); !s) return fail(save_failure_message(s.error()));
  }
  if (auto s = writer_->end_record(); !s) return fail(save_failure_message(s.error()));
  return {};
}

Status CsvSheetWriter::finish() {
  if (auto s = writer_->finish(); !s) return fail(save_failure_message(s.error()));
  return {};
}

Status write_sheet_csv(const std::filesystem::path& path, const SheetTable& sheet, char delimiter,
                       const ProgressSink& progress) {
  // Every record as wide as the widest: refused before anything is written when that is too many.
  CsvSheetSize size{sheet.name, sheet.rows.size(), 1, 0};
  for (const auto& row : sheet.rows) {
    size.width = std::max<std::uint64_t>(size.width, row.size());
    size.held += row.size();
  }
  if (auto fits = check_csv_outputs(std::span(&size, 1)); !fits) return fits;
  auto writer = open_csv_writer(path, delimiter);
  if (!writer) return writer.take_error();
  CsvSheetWriter out(std::move(*writer));
  if (auto s = out.begin_sheet(sheet.name, size.rows, size.width); !s) return s;
  for (std::uint64_t r = 0; r < sheet.rows.size(); ++r) {
    // Runs before each row, and an error from it ends the export between two records.
    if (auto s = table_row_checkpoint(progress, r, sheet.rows.size()); !s) return s;
    if (auto s = out.add_row(r, sheet.rows[r]); !s) return s;
  }
  // Rows may still be in the buffer, so a full disk can show up only here; the result has to be
  // passed on.
  return out.finish();
}

}  // namespace quorla

// The CSV/TSV writer.
#include "data/csv_writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/budgets.h"
#include "data/text.h"
#include "data/workbook_table.h"

namespace quorla {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

CsvWriter::CsvWriter(UniqueFd file, char delimiter)
    : file_(std::move(file)), out_(file_.get(), 8192), delimiter_(delimiter) {
  // The byte order mark opens the buffer; nothing reaches the file before it fills or flushes.
  (void)out_.write(as_bytes("\xEF\xBB\xBF"));
}

Status CsvWriter::field(std::string_view text) {
  if (fields_++ != 0)
    if (auto s = out_.write(as_bytes(std::string_view(&delimiter_, 1))); !s) return s;
  last_empty_ = text.empty();
  const char special[] = {delimiter_, '"', '\r', '\n'};
  if (text.find_first_of(std::string_view(special, 4)) == std::string_view::npos) return out_.write(as_bytes(text));
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return out_.write(as_bytes(quoted));
}

Status CsvWriter::end_record() {
  std::string_view end = fields_ == 1 && last_empty_ ? "\"\"\r\n" : "\r\n";
  fields_ = 0;
  return out_.write(as_bytes(end));
}

Status CsvWriter::finish() {
  if (auto s = out_.flush(); !s) return s;
  return file_.close();
}

Status check_csv_outputs(std::span<const SheetTable* const> sheets) {
  std::uint64_t held = 0;
  for (const SheetTable* sheet : sheets)
    for (const auto& row : sheet->rows) held += row.size();
  std::uint64_t left = table_output_fields(held);
  for (const SheetTable* sheet : sheets) {
    std::uint64_t width = 1;
    for (const auto& row : sheet->rows) width = std::max<std::uint64_t>(width, row.size());
    const std::uint64_t rows = sheet->rows.size();
    if (rows > left / width) return fail(sheet_too_big_message(sheet->name, rows, width));
    left -= rows * width;
  }
  return {};
}

Result<std::unique_ptr<CsvWriter>> open_csv_writer(const std::filesystem::path& path, char delimiter) {
  auto file = create_for_writing(path);
  if (!file) return fail(fmt::format("Could not save here.\n{}", file.error()));
  auto writer = std::make_unique<CsvWriter>(std::move(*file), delimiter);
  return writer;
}

Status write_sheet_csv(const std::filesystem::path& path, const SheetTable& sheet, char delimiter,
                       const ProgressSink& progress) {
  // Every record as wide as the widest: refused before anything is written when that is too many.
  const SheetTable* const alone[] = {&sheet};
  if (auto fits = check_csv_outputs(alone); !fits) return fits;
  std::size_t width = 1;
  for (const auto& row : sheet.rows) width = std::max(width, row.size());
  auto writer = open_csv_writer(path, delimiter);
  if (!writer) return writer.take_error();
  std::string text;
  for (std::uint64_t r = 0; r < sheet.rows.size(); ++r) {
    if (auto s = table_row_checkpoint(progress, r, sheet.rows.size()); !s) return s;
    const auto& row = sheet.rows[r];
    for (std::size_t j = 0; j < width; ++j) {
      text = j < row.size() ? cell_text(row[j]) : std::string();
      if (auto s = (*writer)->field(text); !s) return fail(save_failure_message(s.error()));
    }
    if (auto s = (*writer)->end_record(); !s) return fail(save_failure_message(s.error()));
  }
  if (auto s = (*writer)->finish(); !s) return fail(save_failure_message(s.error()));
  return {};
}

}  // namespace quorla

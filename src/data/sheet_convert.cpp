// The table conversion and its three roads.
#include "data/sheet_convert.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "core/budgets.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "data/csv_writer.h"
#include "data/delimited.h"
#include "data/ods_writer.h"
#include "data/text.h"
#include "data/workbook_table.h"
#include "data/xlsx_writer.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

enum class Road : std::uint8_t { workbook, text };

struct SheetTarget {
  std::string_view label;
  std::string_view extension;
  Road road;
  char delimiter;
};

constexpr SheetTarget kTargets[] = {
    {"XLSX", "xlsx", Road::workbook, 0},
    {"ODS", "ods", Road::workbook, 0},
    {"CSV", "csv", Road::text, ','},
    {"TSV", "tsv", Road::text, '\t'},
};

// A workbook target: the writer fed by the table readers into the scratch file, then finished.
template <class Writer>
Status write_workbook_target(Result<std::unique_ptr<Writer>> writer, const std::filesystem::path& source,
                             bool is_delimited, const JobContext& job) {
  if (!writer) return writer.take_error();
  if (auto s = read_table(source, is_delimited, job, **writer); !s) return s;
  return (*writer)->finish();
}

// CSV/TSV copied record by record with the new delimiter, every record as wide as the widest.
Status copy_records(const std::filesystem::path& source, const std::filesystem::path& scratch, char delimiter,
                    const ProgressSink& sink) {
  auto d = prepare_delimited_text(source);
  if (!d) return d.take_error();
  auto size = count_delimited_rows(*d);
  if (!size) return size.take_error();
  const std::uint64_t width = size->columns == 0 ? 1 : size->columns;
  // Every record as wide as the widest: refused before anything is written when that is too many.
  if (size->rows > table_output_fields(d->text.size() - d->start) / width)
    return fail(sheet_too_big_message(file_stem_without_tar_gz(source), size->rows, width));
  auto writer = open_csv_writer(scratch, delimiter);
  if (!writer) return writer.take_error();
  CsvRecordReader reader = delimited_records(*d);
  CsvRecord record;
  for (std::uint64_t i = 0; reader.next(record); ++i) {
    if (i >= size->rows) continue;
    if (auto s = table_row_checkpoint(sink, i, size->rows); !s) return s;
    for (std::uint64_t j = 0; j < width; ++j) {
      std::string_view field = j < record.size() ? record[j] : std::string_view();
      if (auto s = (*writer)->field(field); !s) return fail(save_failure_message(s.error()));
    }
    if (auto s = (*writer)->end_record(); !s) return fail(save_failure_message(s.error()));
  }
  if (auto s = (*writer)->finish(); !s) return fail(save_failure_message(s.error()));
  return {};
}

// One worksheet as one CSV/TSV file, its rows written as they are read.
Status write_workbook_sheet_csv(const std::filesystem::path& file, MeasuredWorkbook& book, std::size_t index,
                                char delimiter, const ProgressSink& sink) {
  auto writer = open_csv_writer(file, delimiter);
  if (!writer) return writer.take_error();
  CsvSheetWriter out(std::move(*writer));
  if (auto s = feed_workbook_sheet(*book.book, index, book.extents[index], sink, out); !s) return s;
  return out.finish();
}

ConverterResult workbook_to_text(const std::filesystem::path& source, const SheetTarget& target,
                                 const JobContext& job) {
  auto book = open_measured_workbook(source, [&job] { return job.cancelled(); });
  if (!book) return book.take_error();
  if (job.cancelled()) return fail(kCancelledText);
  std::vector<std::size_t> filled;
  std::vector<CsvSheetSize> sizes;
  for (std::size_t index : book->worksheets) {
    const SheetExtent& e = book->extents[index];
    if (e.rows == 0) continue;
    filled.push_back(index);
    sizes.push_back({book->book->sheets()[index].name, e.rows, e.columns, e.values});
  }
  // Worksheets without a single value: nothing to write, as the sheets to PDF find too.
  if (filled.empty()) return fail(kWorkbookEmptyText);
  // The sheets share what may be written, checked before the first file.
  if (auto fits = check_csv_outputs(sizes); !fits) return fits.take_error();

  if (filled.size() > 1) {
    auto folder = make_temp_output_folder(source, job);
    if (!folder) return folder.take_error();
    const std::string stem = file_stem_without_tar_gz(source);
    std::unordered_set<std::string> used;
    for (std::size_t n = 1; n <= filled.size(); ++n) {
      const std::string base = sheet_file_name(book->book->sheets()[filled[n - 1]].name, n);
      std::string name = base;
      for (std::uint64_t k = 2; !used.insert(unicode_lower(name)).second; ++k) name = fmt::format("{} ({})", base, k);
      auto file = *folder / numbered_file_name(stem, " " + name, 1, fmt::format(".{}", target.extension));
      if (auto s = write_workbook_sheet_csv(file, *book, filled[n - 1], target.delimiter, job); !s) {
        remove_folder_quietly(*folder);
        return s.take_error();
      }
    }
    auto output = place_output_folder(*folder, source, stem, "", job);
    if (!output) return output.take_error();
    job.report(1.0f);
    return output;
  }

  auto scratch = make_temp_output_path(source, target.extension, job);
  if (!scratch) return scratch.take_error();
  if (auto s = write_workbook_sheet_csv(*scratch, *book, filled.front(), target.delimiter, job); !s) {
    remove_file_quietly(*scratch);
    return s.take_error();
  }
  auto output = place_output_file(*scratch, source, "", target.extension, job);
  if (!output) return output.take_error();
  job.report(1.0f);
  return output;
}

}  // namespace

std::string sheet_file_name(std::string_view sheet_name, std::uint64_t n) {
  std::string cleaned = clean_file_name(sheet_name);
  std::string_view name = trim_white_space(utf8_prefix(cleaned, 80));
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (name.empty()) return fmt::format("Sheet {}", n);
  return std::string(name);
}

ConverterResult sheet_convert(const std::filesystem::path& source, std::string_view label, const JobContext& job) {
  job.report(0.0f);
  const std::string ext = lowercase_extension(source);
  const bool is_delimited = ext == "csv" || ext == "tsv";
  const SheetTarget* target = nullptr;
  for (const auto& t : kTargets)
    if (t.label == label) target = &t;
  if (!target) return fail(fmt::format("Quorla cannot turn a spreadsheet into {}.", label));

  if (target->road == Road::text && !is_delimited) return workbook_to_text(source, *target, job);

  auto scratch = make_temp_output_path(source, target->extension, job);
  if (!scratch) return scratch.take_error();
  Status written;
  if (target->road == Road::text) {
    written = copy_records(source, *scratch, target->delimiter, job);
  } else if (target->label == "XLSX") {
    written = write_workbook_target(XlsxTableWriter::create(*scratch), source, is_delimited, job);
  } else {
    written = write_workbook_target(OdsTableWriter::create(*scratch), source, is_delimited, job);
  }
  if (!written) {
    remove_file_quietly(*scratch);
    return written.take_error();
  }
  auto output = place_output_file(*scratch, source, "", target->extension, job);
  if (!output) return output.take_error();
  job.report(1.0f);
  return output;
}

}  // namespace quorla

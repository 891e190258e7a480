// The table conversion and its three roads.
#include "data/sheet_convert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_io.h"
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

// One worksheet's records as they are read, each as long as its row (a row without values as an
// empty record, written only once a later row holds one), padded once the widest is known.
struct SheetSpool {
  std::filesystem::path file;
  std::unique_ptr<CsvWriter> writer;  // compacting its runs of empty fields
  bool compacted = false;
  std::uint64_t next_row = 0;  // records written: rows 0 .. next_row - 1
  std::uint64_t width = 0, narrowest = UINT64_MAX, values = 0;
};

constexpr const char* kRowsOutOfOrder = "rows out of order";
// The spooling stopped at the written budget, which the whole workbook turned out to keep after all.
constexpr const char* kMeasureFirst = "measure first";

// The spool's records padded to `width` fields into `out` (a record of no field and width 1 as ""),
// its compacted runs of delimiters written out, or the spool itself renamed when every record
// already has its fields and nothing was compacted.
Status finish_spool(const SheetSpool& spool, const std::filesystem::path& out, char delimiter) {
  std::error_code ec;
  if (spool.narrowest >= spool.width && !spool.compacted) {
    std::filesystem::rename(spool.file, out, ec);
    if (ec) return fail(save_failure_message(ec.message()));
    return {};
  }
  auto in = open_fd(spool.file, O_RDONLY);
  if (!in) return fail(save_failure_message(in.error()));
  auto file = create_for_writing(out);
  if (!file) return fail(fmt::format("Could not save here.\n{}", file.error()));
  BufferedFileWriter writer(file->get(), 1 << 16);
  std::vector<std::uint8_t> chunk(1 << 16), pad;
  const std::vector<std::uint8_t> delimiters(4096, static_cast<std::uint8_t>(delimiter));
  bool quoted = false, bom = true, in_run = false;
  std::uint64_t fields = 0;  // of the record so far: 0 until its first byte
  std::uint64_t run = 0;     // the count of a compacted run, as its digits come
  for (;;) {
    const ssize_t n = ::read(in->get(), chunk.data(), chunk.size());
    if (n < 0) return fail(save_failure_message(std::strerror(errno)));
    if (n == 0) break;
    std::size_t from = 0, at = 0;
    if (bom) at = from = 3, bom = false;  // the byte order mark opens the spool
    if (auto s = writer.write(std::span(chunk.data(), from)); !s) return fail(save_failure_message(s.error()));
    for (; at < static_cast<std::size_t>(n); ++at) {
      const std::uint8_t c = chunk[at];
      if (in_run) {
        if (c != 0) {
          run = run * 10 + (c - '0');
          continue;
        }
        in_run = false;
        fields = fields == 0 ? run + 1 : fields + run;
        for (std::uint64_t left = run; left > 0;) {
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, delimiters.size()));
          if (auto s = writer.write(std::span(delimiters.data(), take)); !s) return fail(save_failure_message(s.error()));
          left -= take;
        }
        from = at + 1;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (quoted) {
        if (fields == 0) fields = 1;
        continue;
      }
      if (c == '\r') {
        pad.clear();
        if (fields == 0 && spool.width == 1) pad = {'"', '"'};
        else pad.assign(spool.width - std::max<std::uint64_t>(fields, 1), static_cast<std::uint8_t>(delimiter));
        if (auto s = writer.write(std::span(chunk.data() + from, at - from)); !s) return fail(save_failure_message(s.error()));
        if (auto s = writer.write(pad); !s) return fail(save_failure_message(s.error()));
        from = at;
        fields = 0;
      } else if (c == '\n') {
        continue;
      } else if (c == 0) {
        if (auto s = writer.write(std::span(chunk.data() + from, at - from)); !s) return fail(save_failure_message(s.error()));
        in_run = true;
        run = 0;
      } else if (c == static_cast<std::uint8_t>(delimiter)) {
        fields = fields == 0 ? 2 : fields + 1;
      } else if (fields == 0) {
        fields = 1;
      }
    }
    if (!in_run)
      if (auto s = writer.write(std::span(chunk.data() + from, static_cast<std::size_t>(n) - from)); !s)
        return fail(save_failure_message(s.error()));
  }
  if (auto s = writer.flush(); !s) return fail(save_failure_message(s.error()));
  if (auto s = file->close(); !s) return fail(save_failure_message(s.error()));
  std::filesystem::remove(spool.file, ec);
  return {};
}

// The workbook read once: every worksheet's records spooled into `folder` as they come, and the
// spools of the worksheets with rows. A sheet whose rows come out of order gives kRowsOutOfOrder.
// The written budget is checked before each row is spooled, against the rows so far at the widest
// row so far and the values so far: past it the spooling stops at once (a few far-apart values
// would otherwise spool billions of delimiters first), the spools go, and the rest is only counted.
// The whole workbook then checked as before gives the refusal, with the sheet's rows and columns;
// one that keeps the budget after all (its later rows dense enough) gives kMeasureFirst.
Status spool_workbook(Workbook& book, const std::filesystem::path& folder, char delimiter, const JobContext& job,
                      std::vector<SheetSpool>& spools) {
  const bool date1904 = book.date1904();
  std::vector<WorkbookCell> row;
  std::size_t sheet = SIZE_MAX;
  std::vector<TableCell> cells;
  std::string text;
  std::uint64_t rows_written = 0;
  std::uint64_t fields_before = 0;  // the records of the sheets spooled before this one, padded
  std::uint64_t values = 0;         // of every sheet so far
  bool past_budget = false;  // from then on the spools' counts grow, and nothing is written
  auto drop_spools = [&] {
    for (auto& spool : spools) {
      spool.writer.reset();
      std::error_code ec;
      if (!spool.file.empty()) std::filesystem::remove(spool.file, ec);
    }
  };
  Status fed;  // a failure of ours, which reaches the caller unchanged
  auto flush = [&]() -> Status {
    if (row.empty()) return {};
    std::stable_sort(row.begin(), row.end(), [](const WorkbookCell& a, const WorkbookCell& b) { return a.column < b.column; });
    cells.clear();
    for (const WorkbookCell& cell : row) {
      TableCell value = workbook_cell_to_table_cell(cell.value, date1904);
      if (is_empty_cell(value)) continue;
      if (cell.column >= cells.size()) cells.resize(cell.column + std::size_t{1});
      cells[cell.column] = std::move(value);  // of two in one place the later
    }
    const std::uint64_t r = row.front().row;
    row.clear();
    if (cells.empty()) return {};
    SheetSpool& spool = spools[sheet];
    if (r < spool.next_row) return fail(kRowsOutOfOrder);
    std::uint64_t row_values = 0;
    for (const TableCell& cell : cells) row_values += !is_empty_cell(cell);
    const std::uint64_t width = std::max<std::uint64_t>(spool.width, cells.size());
    const std::uint64_t allowed = table_output_fields(values + row_values);
    if (fields_before > allowed || r + 1 > (allowed - fields_before) / width) {
      past_budget = true;
      drop_spools();
      spool.next_row = r + 1;
      spool.width = width;
      spool.values += row_values;
      return {};
    }
    for (; spool.next_row <= r; ++spool.next_row) {
      if (rows_written++ % 10000 == 0) {
        if (job.cancelled()) return fail(kCancelledText);
        // Without the sheet's length before it is read: a share that grows with the rows read.
        job.report(0.2f + 0.75f * static_cast<float>(1.0 - 1.0 / (1.0 + static_cast<double>(rows_written) / 500000.0)));
      }
      if (spool.next_row < r) {
        spool.narrowest = 0;
        if (auto s = spool.writer->end_record(); !s) return fail(save_failure_message(s.error()));
        continue;
      }
      std::uint64_t empties = 0;  // written as one run before the next value
      for (const TableCell& cell : cells) {
        if (is_empty_cell(cell)) {
          ++empties;
          continue;
        }
        if (auto s = spool.writer->empty_fields(empties); !s) return fail(save_failure_message(s.error()));
        empties = 0;
        text = cell_text(cell);
        if (auto s = spool.writer->field(text); !s) return fail(save_failure_message(s.error()));
      }
      if (auto s = spool.writer->empty_fields(empties); !s) return fail(save_failure_message(s.error()));
      if (auto s = spool.writer->end_record(); !s) return fail(save_failure_message(s.error()));
    }
    spool.width = width;
    spool.narrowest = std::min<std::uint64_t>(spool.narrowest, cells.size());
    spool.values += row_values;
    values += row_values;
    return {};
  };
  auto count = [&](std::size_t s, const WorkbookCell& cell) {
    if (spools.size() <= s) spools.resize(s + 1);
    SheetSpool& spool = spools[s];
    spool.next_row = std::max<std::uint64_t>(spool.next_row, std::uint64_t{cell.row} + 1);
    spool.width = std::max<std::uint64_t>(spool.width, std::uint64_t{cell.column} + 1);
    ++spool.values;
  };
  auto read = book.read_worksheets([&](std::size_t s, const WorkbookCell& cell) -> Status {
    if (!workbook_value_present(cell.value)) return {};
    if (past_budget) {
      count(s, cell);
      return {};
    }
    if (s != sheet || (!row.empty() && row.front().row != cell.row)) {
      fed = flush();
      if (!fed) return fed;
      if (past_budget) {
        row.clear();
        count(s, cell);
        return {};
      }
    }
    if (s != sheet) {
      if (sheet != SIZE_MAX && s < sheet) return fed = fail(kRowsOutOfOrder);
      if (sheet != SIZE_MAX) fields_before += spools[sheet].next_row * std::max<std::uint64_t>(spools[sheet].width, 1);
      sheet = s;
      if (spools.size() <= s) spools.resize(s + 1);
      if (!spools[s].writer) {
        spools[s].file = folder / fmt::format(".spool-{}", s);
        auto writer = open_csv_writer(spools[s].file, delimiter);
        if (!writer) return fed = writer.take_error();
        (*writer)->compact_empty_runs();
        spools[s].writer = std::move(*writer);
      }
    }
    row.push_back(cell);
    return {};
  });
  if (!fed) return fed;
  if (!read) return fail(workbook_error_message(read.error()));
  if (!past_budget)
    if (fed = flush(); !fed) return fed;
  if (past_budget) {
    drop_spools();
    const auto& infos = book.sheets();
    std::vector<CsvSheetSize> sizes;
    for (std::size_t i = 0; i < spools.size() && i < infos.size(); ++i)
      if (spools[i].next_row > 0) sizes.push_back({infos[i].name, spools[i].next_row, spools[i].width, spools[i].values});
    if (auto fits = check_csv_outputs(sizes); !fits) return fits;
    return fail(kMeasureFirst);
  }
  for (auto& spool : spools)
    if (spool.writer) {
      spool.compacted = spool.writer->compacted();
      if (auto s = spool.writer->finish(); !s) return fail(save_failure_message(s.error()));
    }
  if (spools.size() < book.sheets().size()) spools.resize(book.sheets().size());
  return {};
}

ConverterResult workbook_to_text_measured(const std::filesystem::path& source, const SheetTarget& target,
                                          const JobContext& job);

// A workbook to CSV/TSV read once: the records spooled as they come, then checked against the
// output budget and padded to their sheet's widest. A sheet whose rows come out of order takes the
// measured road instead.
ConverterResult workbook_to_text(const std::filesystem::path& source, const SheetTarget& target,
                                 const JobContext& job) {
  auto book = open_checked_workbook(source, [&job] { return job.cancelled(); });
  if (!book) return book.take_error();
  auto folder = make_temp_output_folder(source, job);
  if (!folder) return folder.take_error();
  auto failed = [&](Error e) -> ConverterResult {
    remove_folder_quietly(*folder);
    return e;
  };
  std::vector<SheetSpool> spools;
  if (auto s = spool_workbook(**book, *folder, target.delimiter, job, spools); !s) {
    if (s.error() != kRowsOutOfOrder && s.error() != kMeasureFirst) return failed(s.take_error());
    spools.clear();
    remove_folder_quietly(*folder);
    return workbook_to_text_measured(source, target, job);
  }
  const auto& infos = (*book)->sheets();
  std::vector<std::size_t> filled;
  std::vector<CsvSheetSize> sizes;
  bool any_worksheet = false;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].type != WorkbookSheetType::worksheet) continue;
    any_worksheet = true;
    if (i >= spools.size() || spools[i].next_row == 0) continue;
    filled.push_back(i);
    sizes.push_back({infos[i].name, spools[i].next_row, spools[i].width, spools[i].values});
  }
  if (!any_worksheet) return failed(fail(kWorkbookNoSheetsText));
  if (filled.empty()) return failed(fail(kWorkbookEmptyText));
  if (auto fits = check_csv_outputs(sizes); !fits) return failed(fits.take_error());

  if (filled.size() > 1) {
    const std::string stem = file_stem_without_tar_gz(source);
    std::unordered_set<std::string> used;
    for (std::size_t n = 1; n <= filled.size(); ++n) {
      const std::string base = sheet_file_name(infos[filled[n - 1]].name, n);
      std::string name = base;
      for (std::uint64_t k = 2; !used.insert(unicode_lower(name)).second; ++k) name = fmt::format("{} ({})", base, k);
      auto file = *folder / numbered_file_name(stem, " " + name, 1, fmt::format(".{}", target.extension));
      if (auto s = finish_spool(spools[filled[n - 1]], file, target.delimiter); !s) return failed(s.take_error());
    }
    for (auto& spool : spools) {
      std::error_code ec;
      if (!spool.file.empty()) std::filesystem::remove(spool.file, ec);
    }
    auto output = place_output_folder(*folder, source, stem, "", job);
    if (!output) return failed(output.take_error());
    job.report(1.0f);
    return output;
  }

  auto scratch = make_temp_output_path(source, target.extension, job);
  if (!scratch) return failed(scratch.take_error());
  if (auto s = finish_spool(spools[filled.front()], *scratch, target.delimiter); !s) {
    remove_file_quietly(*scratch);
    return failed(s.take_error());
  }
  remove_folder_quietly(*folder);
  auto output = place_output_file(*scratch, source, "", target.extension, job);
  if (!output) return output.take_error();
  job.report(1.0f);
  return output;
}

// The same road with every worksheet measured first and written in one go (a sheet whose rows come
// out of order is gathered by the row reading).
ConverterResult workbook_to_text_measured(const std::filesystem::path& source, const SheetTarget& target,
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

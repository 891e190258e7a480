// The ODS writer. content.xml is written as text into a buffer that goes to the zip entry after any
// row leaving it above 64 KiB and at every sheet end, so memory stays near one row whatever the
// sheet size. Runs of empty rows and cells are folded into repeated elements.
#include "data/ods_writer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "data/text.h"
#include "formats/byte_io.h"
#include "formats/unicode.h"
#include "formats/zip_writer.h"

namespace quorla {

namespace {

// Streams sheets into an OpenDocument spreadsheet, a zip whose content.xml grows as rows arrive.
// create() writes the fixed entries and leaves content.xml open; then each sheet needs
// begin_sheet, its rows in order and end_sheet, and finish() comes last. Both row methods reduce a
// row to its non-empty cells with their columns and pass them to write_row, which appends XML to
// the shared buffer. Empty rows are only counted until a filled one follows.
constexpr std::string_view kMimeType = "application/vnd.oasis.opendocument.spreadsheet";
// Tested after a row is complete, so the buffer can exceed it by up to one row.
constexpr std::size_t kFlushAt = 65536;

// These macros are string literals that the compiler joins with their neighbours, so the documents
// below are constants with nothing to build at run time.
#define QUORLA_ODS_DECL "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
#define QUORLA_ODS_NUM(n) "<number:" n " number:style=\"long\"/>"
#define QUORLA_ODS_TEXT(t) "<number:text>" t "</number:text>"
#define QUORLA_ODS_DATE QUORLA_ODS_NUM("year") QUORLA_ODS_TEXT("-") QUORLA_ODS_NUM("month") QUORLA_ODS_TEXT("-") QUORLA_ODS_NUM("day")
#define QUORLA_ODS_TIME \
  QUORLA_ODS_NUM("hours") QUORLA_ODS_TEXT(":") QUORLA_ODS_NUM("minutes") QUORLA_ODS_TEXT(":") QUORLA_ODS_NUM("seconds")
// Ties cell style "ceN" to data style "NN" of the same number; both names must exist in the
// content head.
#define QUORLA_ODS_CELL_STYLE(n) \
  "<style:style style:name=\"ce" n "\" style:family=\"table-cell\" style:data-style-name=\"N" n "\"/>"

// Must list the XML entries that create() adds, under the same paths.
constexpr std::string_view kManifest =
    QUORLA_ODS_DECL
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// Holds no styles, since those the cells use are automatic styles inside content.xml.
constexpr std::string_view kStyles =
    QUORLA_ODS_DECL
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" office:version=\"1.2\"/>";

// write_row refers to these styles by name: ce1 is a date, ce2 a date with time, ce3 a time of
// day, ce4 a duration and ce5 a bold header. N4 turns truncation off so that a duration of 30
// hours shows as 30 and not as 6. The elements left open at the end are closed by kContentTail.
constexpr std::string_view kContentHead =
    QUORLA_ODS_DECL
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\">"
    "<office:automatic-styles>"
    "<number:date-style style:name=\"N1\">" QUORLA_ODS_DATE "</number:date-style>"
    "<number:date-style style:name=\"N2\">" QUORLA_ODS_DATE QUORLA_ODS_TEXT(" ") QUORLA_ODS_TIME "</number:date-style>"
    "<number:time-style style:name=\"N3\">" QUORLA_ODS_TIME "</number:time-style>"
    "<number:time-style style:name=\"N4\" number:truncate-on-overflow=\"false\">" QUORLA_ODS_TIME "</number:time-style>"
    QUORLA_ODS_CELL_STYLE("1") QUORLA_ODS_CELL_STYLE("2") QUORLA_ODS_CELL_STYLE("3") QUORLA_ODS_CELL_STYLE("4")
    "<style:style style:name=\"ce5\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"bold\"/>"
    "</style:style>"
    "</office:automatic-styles><office:body><office:spreadsheet>";

constexpr std::string_view kContentTail = "</office:spreadsheet></office:body></office:document-content>";

#undef QUORLA_ODS_DECL
#undef QUORLA_ODS_NUM
#undef QUORLA_ODS_TEXT
#undef QUORLA_ODS_DATE
#undef QUORLA_ODS_TIME
#undef QUORLA_ODS_CELL_STYLE

// U+FFFE and U+FFFF (EF BF BE, EF BF BF) are not XML characters: they are dropped like controls.
bool is_noncharacter_at(std::string_view text, std::size_t i) {
  // Masking the lowest bit matches BE and BF in one test, and the length check keeps the reads
  // inside the text.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
         static_cast<unsigned char>(text[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

// Only a view of the same memory, so the text must outlive its use.
std::span<const std::uint8_t> ods_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void append_date(std::string& out, const TableDateTime& d) {
  // The sign is written apart because it would count towards the width of four: year -44 gives
  // "-0044" and not "-044". Widening first lets the smallest 32-bit year be negated.
  if (d.year < 0) fmt::format_to(std::back_inserter(out), "-{:04}", -static_cast<std::int64_t>(d.year));
  else fmt::format_to(std::back_inserter(out), "{:04}", d.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}", d.month, d.day);
}

}  // namespace

std::string_view ods_manifest_xml() { return kManifest; }
std::string_view ods_styles_xml() { return kStyles; }
std::string_view ods_content_head() { return kContentHead; }

// Cleans the name, cuts it to the maximum and makes it unique within used, which holds lower-cased
// names and gains the chosen one. Names differing only in case collide: after "Data", "data"
// becomes "data (2)".
std::string workbook_sheet_name(std::string_view name, std::unordered_set<std::string>& used, std::size_t maximum) {
  std::string cleaned = clean_sheet_name(name);
  std::string_view view = cleaned;
  while (!view.empty() && view.front() == '\'') view.remove_prefix(1);
  while (!view.empty() && view.back() == '\'') view.remove_suffix(1);
  // Removing apostrophes can expose spaces at the ends, so trimming follows it, and the test for
  // an empty name comes after both.
  std::string base(trim_white_space(view));
  if (base.empty()) base = "Sheet";
  std::string lower_ascii = base;
  for (char& c : lower_ascii)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Excel reserves the sheet name "History" in any case, so a number is added.
  if (lower_ascii == "history") base += " 1";
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate;
    if (n == 1) {
      candidate = utf8_prefix(base, maximum);
    } else {
      std::string suffix = fmt::format(" ({})", n);
      // The base is shortened to leave room for the suffix: with a maximum of 200 and " (2)", it
      // gets 196.
      candidate = std::string(utf8_prefix(base, maximum > suffix.size() ? maximum - suffix.size() : 0)) + suffix;
    }
    std::string lower = unicode_lower(candidate);
    // The insertion is both the test and the registration; a taken name leads to the next number.
    if (used.insert(lower).second) return candidate;
  }
}

// The first row is a header if it holds at least one text and otherwise only empty cells; a single
// number, date or boolean rules it out.
bool header_row(std::uint64_t row_index, std::span<const TableCell> cells) {
  if (row_index != 0) return false;
  bool text = false;
  for (const auto& c : cells) {
    if (std::holds_alternative<std::string>(c)) text = true;
    else if (!is_empty_cell(c)) return false;
  }
  return text;
}

// The same rule for cells that carry their column. Both versions must be changed together to keep
// judging a row alike.
bool header_row(std::uint64_t row_index, std::span<const TableValueAt> cells) {
  if (row_index != 0) return false;
  bool text = false;
  for (const auto& c : cells) {
    if (std::holds_alternative<std::string>(*c.value)) text = true;
    else if (!is_empty_cell(*c.value)) return false;
  }
  return text;
}

Status check_sheet_size(std::string_view name, std::uint64_t rows, std::uint64_t columns) {
  // These are the row and column limits of an Excel worksheet; a sheet of exactly this size still
  // passes.
  if (rows > 1048576 || columns > 16384)
    return fail(fmt::format("This sheet is too big for a spreadsheet file.\n{}: {} rows, {} columns", name, rows, columns));
  return {};
}

std::string escape_ods_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      // An XML parser turns a raw tab or line break in an attribute into a space, so these are
      // written as character references.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // XML 1.0 allows no other control characters, not even as references, so they are dropped.
        // The break leaves the switch only.
        if (static_cast<unsigned char>(c) < 0x20) break;
        if (is_noncharacter_at(text, i)) {
          // Together with the loop's own step this skips all three bytes of the character.
          i += 2;
          break;
        }
        out += c;
    }
  }
  return out;
}

// Each line feed starts a new paragraph, so "a\nb" gives two and an empty text gives one empty
// paragraph.
void write_ods_paragraphs(std::string& xml, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    xml += "<text:p>";
    std::uint64_t spaces = 0;
    // OpenDocument readers collapse repeated spaces, so a run is written as one space plus an
    // element counting the others: three spaces give a space and a count of 2.
    auto end_run = [&] {
      if (spaces == 1) xml += ' ';
      else if (spaces >= 2) fmt::format_to(std::back_inserter(xml), " <text:s text:c=\"{}\"/>", spaces - 1);
      spaces = 0;
    };
    for (std::size_t i = 0; i < piece.size(); ++i) {
      char c = piece[i];
      if (c == ' ') {
        ++spaces;
        continue;
      }
      end_run();
      switch (c) {
        case '\t': xml += "<text:tab/>"; break;
        case '&': xml += "&amp;"; break;
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        default:
          // A carriage return is dropped here too, so a CR LF line end acts as a single paragraph
          // break.
          if (static_cast<unsigned char>(c) < 0x20) break;
          if (is_noncharacter_at(piece, i)) {
            i += 2;
            break;
          }
          xml += c;
      }
    }
    // A run of spaces at the end of the line has no following character to trigger it, so it is
    // written here.
    end_run();
    xml += "</text:p>";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Formats seconds as a duration, rounded to milliseconds. 3661.5 becomes 3661500 ms and gives
// "PT01H01M01.500S"; hours do not wrap at 24, so 90000 gives "PT25H00M00S". Not-a-number counts as
// zero.
std::string ods_time_value(double x) {
  std::uint64_t ms = 0;
  if (!std::isnan(x)) {
    double scaled = std::round(std::fabs(x) * 1000.0);
    // The bound is the largest double below 2^64. Converting a value of 2^64 or more, infinity
    // included, would be undefined, so it is capped instead.
    ms = scaled >= 18446744073709549568.0 ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
  }
  // The sign comes from x because ms was taken from the absolute value.
  std::string out = x < 0 ? "-PT" : "PT";
  fmt::format_to(std::back_inserter(out), "{:02}H{:02}M{:02}", ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000);
  if (ms % 1000 != 0) fmt::format_to(std::back_inserter(out), ".{:03}", ms % 1000);
  out += 'S';
  return out;
}

// The zip writes into out, and out into file. Members are destroyed in reverse order, so each
// writer goes before the one it depends on; keep this order.
struct OdsTableWriter::State {
  UniqueFd file;
  std::unique_ptr<BufferedFileWriter> out;
  std::unique_ptr<ZipWriter> zip;
  std::string xml;
  // Lower-cased names of the sheets begun so far; finish() also takes an empty set to mean that
  // there was no sheet.
  std::unordered_set<std::string> used;
  std::uint64_t pending_empty_rows = 0;
  // Counts filled rows only; end_sheet uses it to see whether the table still lacks a row.
  std::uint64_t rows_written = 0;
  // Kept between rows to reuse its memory. Its entries point at the caller's cells, so they are
  // valid only during the call that filled them.
  std::vector<TableValueAt> values;  // the row being written
};

OdsTableWriter::OdsTableWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}
OdsTableWriter::~OdsTableWriter() = default;

Result<std::unique_ptr<OdsTableWriter>> OdsTableWriter::create(const std::filesystem::path& path) {
  auto file = create_for_writing(path);
  if (!file) return fail(fmt::format("Could not save here.\n{}", file.error()));
  auto s = std::make_unique<State>();
  s->file = std::move(*file);
  s->out = std::make_unique<BufferedFileWriter>(s->file.get(), 8192);
  s->zip = std::make_unique<ZipWriter>(*s->out);
  s->xml.reserve(kFlushAt + 4096);
  // OpenDocument wants "mimetype" as the first entry and uncompressed, so that the file type can
  // be recognised from the leading bytes.
  ZipEntryOptions stored{ZipMethod::stored, 0, zip_time_utc_now(), false};
  ZipEntryOptions deflated{ZipMethod::deflate, 6, stored.dos_time, false};
  auto start_failed = [](const Status& st) { return fail(fmt::format("Could not write the spreadsheet.\n{}", st.error())); };
  if (auto st = s->zip->add_whole("mimetype", ods_bytes(kMimeType), stored); !st) return start_failed(st);
  if (auto st = s->zip->add_whole("META-INF/manifest.xml", ods_bytes(kManifest), deflated); !st) return start_failed(st);
  if (auto st = s->zip->add_whole("styles.xml", ods_bytes(kStyles), deflated); !st) return start_failed(st);
  // This entry stays open for all sheets, so no other entry can be added before finish().
  if (auto st = s->zip->start_entry("content.xml", deflated); !st) return start_failed(st);
  if (auto st = s->zip->write(ods_bytes(kContentHead)); !st) return fail(save_failure_message(st.error()));
  return std::unique_ptr<OdsTableWriter>(new OdsTableWriter(std::move(s)));
}

Status OdsTableWriter::flush_ods_buffer() {
  if (s_->xml.empty()) return {};
  if (auto st = s_->zip->write(ods_bytes(s_->xml)); !st) return fail(save_failure_message(st.error()));
  // Clearing keeps the capacity, so the next rows reuse the same memory.
  s_->xml.clear();
  return {};
}

Status OdsTableWriter::begin_sheet(std::string_view name, std::uint64_t row_count, std::uint64_t column_count) {
  // Checked before the name is registered or any XML is added, so a refused sheet leaves no trace
  // in the buffer.
  if (auto st = check_sheet_size(name, row_count, column_count); !st) return st;
  std::string sheet = workbook_sheet_name(name, s_->used, 200);
  // A repeat count of 0 is not valid, so a sheet without columns still declares one.
  fmt::format_to(std::back_inserter(s_->xml),
                 "<table:table table:name=\"{}\"><table:table-column table:number-columns-repeated=\"{}\"/>",
                 escape_ods_attribute(sheet), std::max<std::uint64_t>(column_count, 1));
  s_->pending_empty_rows = 0;
  s_->rows_written = 0;
  return {};
}

Status OdsTableWriter::add_row(std::uint64_t row_index, std::span<const TableCell> cells) {
  std::vector<TableValueAt>& values = s_->values;
  values.clear();
  // Each kept cell remembers its index, from which write_row rebuilds the gaps.
  for (std::size_t j = 0; j < cells.size(); ++j)
    if (!is_empty_cell(cells[j])) values.push_back({j, &cells[j]});
  return write_row(row_index, values);
}

// The cells must come in ascending column order, since write_row can only move forward along the
// row.
Status OdsTableWriter::add_placed_row(std::uint64_t row_index, std::span<const PlacedCell> cells) {
  std::vector<TableValueAt>& values = s_->values;
  values.clear();
  for (const PlacedCell& cell : cells)
    if (!is_empty_cell(cell.value)) values.push_back({cell.column, &cell.value});
  return write_row(row_index, values);
}

// Rows must arrive in sequence, empty ones included: row_index serves only the header test, and
// position in the sheet follows from the order of calls.
Status OdsTableWriter::write_row(std::uint64_t row_index, std::span<const TableValueAt> cells) {
  std::string& xml = s_->xml;
  if (cells.empty()) {
    ++s_->pending_empty_rows;
    return {};
  }
  // Empty rows held back are written as one repeated row now that content follows. Those at the
  // end of a sheet never get here and are left out.
  if (s_->pending_empty_rows != 0) {
    fmt::format_to(std::back_inserter(xml),
                   "<table:table-row table:number-rows-repeated=\"{}\"><table:table-cell/></table:table-row>",
                   s_->pending_empty_rows);
    s_->pending_empty_rows = 0;
  }
  const bool header = header_row(row_index, cells);
  xml += "<table:table-row>";
  std::uint64_t next_column = 0;
  auto open_cell = [&](std::string_view attributes, std::string_view style) {
    xml += "<table:table-cell ";
    xml += attributes;
    if (!style.empty()) {
      xml += " table:style-name=\"";
      xml += style;
      xml += '"';
    }
    xml += '>';
  };
  std::string attributes;
  for (const auto& [column, value] : cells) {
    const TableCell& cell = *value;
    // Columns skipped since the last cell become one repeated empty cell: after column 0, a cell
    // in column 4 finds next_column at 1 and writes a repeat of 3.
    if (column > next_column)
      fmt::format_to(std::back_inserter(xml), "<table:table-cell table:number-columns-repeated=\"{}\"/>",
                     column - next_column);
    next_column = column + 1;
    attributes.clear();
    std::string_view style;
    std::string shown = cell_text(cell);
    // Infinity and not-a-number fail this test and the type tests below, and so end up in the text
    // branch.
    if (const double* n = std::get_if<double>(&cell); n && std::isfinite(*n)) {
      attributes = fmt::format("office:value-type=\"float\" office:value=\"{}\"", shortest_plain_decimal(*n));
    } else if (const bool* b = std::get_if<bool>(&cell)) {
      attributes = fmt::format("office:value-type=\"boolean\" office:boolean-value=\"{}\"", *b ? "true" : "false");
    } else if (const auto* d = std::get_if<TableDateTime>(&cell)) {
      if (d->kind == DateTimeKind::Time) {
        // For 10:20:30.250 this is 37230.25, which is written as "PT10H20M30.250S".
        double seconds = d->hour * 3600.0 + d->minute * 60.0 + d->second + d->millisecond / 1000.0;
        attributes = fmt::format("office:value-type=\"time\" office:time-value=\"{}\"", ods_time_value(seconds));
        style = "ce3";
      } else {
        // The quote stays open so that the time can be appended for a date with time; it is closed
        // after both cases.
        attributes = "office:value-type=\"date\" office:date-value=\"";
        append_date(attributes, *d);
        if (d->kind == DateTimeKind::DateTime) {
          fmt::format_to(std::back_inserter(attributes), "T{:02}:{:02}:{:02}", d->hour, d->minute, d->second);
          if (d->millisecond != 0) fmt::format_to(std::back_inserter(attributes), ".{:03}", d->millisecond);
          style = "ce2";
        } else {
          style = "ce1";
        }
        attributes += '"';
      }
    } else if (const auto* u = std::get_if<TableDuration>(&cell)) {
      attributes = fmt::format("office:value-type=\"time\" office:time-value=\"{}\"", ods_time_value(u->seconds));
      style = "ce4";
    } else {
      // Text, error values, and numbers that are not finite, written as their text.
      attributes = fmt::format("office:value-type=\"string\" office:string-value=\"{}\"", escape_ods_attribute(shown));
      if (header && std::holds_alternative<std::string>(cell)) style = "ce5";
    }
    open_cell(attributes, style);
    // The paragraphs carry the text a reader sees, while the attributes carry the typed value.
    write_ods_paragraphs(xml, shown);
    xml += "</table:table-cell>";
  }
  xml += "</table:table-row>";
  ++s_->rows_written;
  if (xml.size() > kFlushAt) return flush_ods_buffer();
  return {};
}

Status OdsTableWriter::end_sheet() {
  // A table needs at least one row, so a sheet that had none, or only empty ones, gets a single
  // empty row.
  if (s_->rows_written == 0) s_->xml += "<table:table-row><table:table-cell/></table:table-row>";
  s_->xml += "</table:table>";
  s_->pending_empty_rows = 0;
  return flush_ods_buffer();
}

Status OdsTableWriter::finish() {
  // A spreadsheet document needs a sheet, so one is made when none was begun.
  if (s_->used.empty()) {
    if (auto st = begin_sheet("Sheet1", 0, 0); !st) return st;
    if (auto st = end_sheet(); !st) return st;
  }
  s_->xml += kContentTail;
  // The order follows the data downwards: XML buffer into the zip entry, zip ending into the file
  // buffer, file buffer to disk, then close. Closing is checked too, as a write error may surface
  // only there.
  if (auto st = flush_ods_buffer(); !st) return st;
  if (auto st = s_->zip->finish(); !st) return fail(fmt::format("Could not write the spreadsheet.\n{}", st.error()));
  if (auto st = s_->out->flush(); !st) return fail(save_failure_message(st.error()));
  if (auto st = s_->file.close(); !st) return fail(save_failure_message(st.error()));
  return {};
}

}  // namespace quorla

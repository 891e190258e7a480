// Parts read as they unpack (expat for XML, a record walk for the binary parts), the shared strings
// held compactly, the measuring of sheets, the rows of a sheet in order, and the opening both roads
// that read workbooks share, with its messages.
#include <expat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "core/file_kinds.h"
#include "core/progress.h"
#include "formats/office_encryption.h"
#include "formats/office_package.h"
#include "formats/workbook_parts.h"

namespace quorla {

namespace workbook_detail {

// The index must be one of the archive's entries, as nothing here checks it. Errors from here and
// from read carry the part's name in front, so callers need not add it.
Result<PartStream> PartStream::open(const ZipArchive& zip, std::size_t index, UnpackBudget& budget) {
  const std::string& name = zip.entries()[index].name;
  auto reader = zip.open_entry(index);
  if (!reader) return fail(fmt::format("{}: {}", name, reader.error()));
  return PartStream(std::move(*reader), budget, name);
}

// The budget is charged with what a read really unpacked, after the bytes are in the buffer and
// whatever size the archive declares. When the charge is refused the read fails, though the buffer
// has been written. A count of zero means the end of the part to both stream_xml and
// BinaryRecords::fill.
Result<std::size_t> PartStream::read(std::span<std::uint8_t> out) {
  auto n = reader_.read(out);
  if (!n) return fail(fmt::format("{}: {}", name_, n.error()));
  if (auto s = budget_->take(*n); !s) return s.take_error();
  return n;
}

namespace {

// What the expat callbacks reach through their one user pointer. The status starts as success and
// then holds the first failure.
struct XmlRun {
  XML_Parser parser;
  XmlEvents* events;
  const std::string* part;
  Status status;
};

// The part after the first colon, so x:row and row both give row. The view points into the given
// name and lives no longer than it.
std::string_view without_prefix(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Only the first failure is kept. XML_FALSE makes the stop final rather than a pause, so the
// running XML_ParseBuffer returns an error and stream_xml leaves its loop.
void stop(XmlRun& run, Status s) {
  if (!s && run.status) {
    run.status = std::move(s);
    XML_StopParser(run.parser, XML_FALSE);
  }
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& run = *static_cast<XmlRun*>(data);
  // Expat may still deliver a few callbacks after it is told to stop, such as the end of an empty
  // element, so every handler that forwards events tests the status first.
  if (run.status) stop(run, run.events->start(without_prefix(name), const_cast<const char**>(attributes)));
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto& run = *static_cast<XmlRun*>(data);
  if (run.status) stop(run, run.events->end(without_prefix(name)));
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& run = *static_cast<XmlRun*>(data);
  if (run.status) stop(run, run.events->text(std::string_view(s, static_cast<std::size_t>(len))));
}

// Entities can be declared only inside a document type declaration, so refusing it at its start
// means none is ever defined or expanded.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& run = *static_cast<XmlRun*>(data);
  stop(run, fail(fmt::format("{}: a document type declaration", *run.part)));
}

}  // namespace

// Pulls the part through expat in chunks of at most 64 KiB, so its size does not set the memory
// used here. Every way out of the loop is a break, because the parser has to be freed below it.
Status stream_xml(PartStream& part, XmlEvents& events) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return fail("out of memory");
  XmlRun run{parser, &events, &part.name(), {}};
  XML_SetUserData(parser, &run);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  Status result;
  for (;;) {
    constexpr int kChunk = 1 << 16;
    // The buffer belongs to expat, and the part unpacks straight into it without a copy between.
    void* buffer = XML_GetBuffer(parser, kChunk);
    if (!buffer) {
      result = fail(fmt::format("{}: out of memory", part.name()));
      break;
    }
    auto n = part.read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), kChunk));
    if (!n) {
      result = n.take_error();
      break;
    }
    // The empty read is still passed on as the final call: only then does expat report elements
    // left open, or a part with no element at all.
    const bool last = *n == 0;
    if (XML_ParseBuffer(parser, static_cast<int>(*n), last) != XML_STATUS_OK) {
      // A handler's stop also comes back as a parse error, so the run's status is asked first;
      // otherwise expat's general text about an aborted parse would replace the handler's own.
      if (!run.status) {
        result = std::move(run.status);  // the handlers' own texts name what they met
      } else {
        result = fail(fmt::format("{}: {} at line {}", part.name(), XML_ErrorString(XML_GetErrorCode(parser)),
                                  XML_GetCurrentLineNumber(parser)));
      }
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  return result;
}

// Expat gives names and values in turn, ended by a null name. Prefixes are ignored, so asking for
// id also finds r:id, and the first match in the element wins. Null when there is none.
const char* xml_attribute(const char** attributes, std::string_view local) {
  for (const char** a = attributes; a && a[0]; a += 2)
    if (without_prefix(a[0]) == local) return a[1];
  return nullptr;
}

// A missing, blank, signed or otherwise non-decimal value gives the fallback; spaces around the
// digits are allowed.
std::uint64_t xml_attribute_u64(const char** attributes, std::string_view local, std::uint64_t fallback) {
  const char* v = xml_attribute(attributes, local);
  if (!v) return fallback;
  std::string_view t(v);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.empty()) return fallback;
  std::uint64_t out = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return fallback;
    // Tested before multiplying, so the product cannot wrap. The limit is 1844674407370955160: a
    // larger value with another digit to come gives UINT64_MAX at once, and the characters after
    // it are not looked at.
    if (out > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return out;
}

// Counts the bytes that do not continue a UTF-8 sequence, which is one per code point: é, stored
// as C3 A9, counts once.
std::uint64_t text_characters(std::string_view text) {
  std::uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// All strings lie end to end in one text, and ends_ holds where each stops: ab, an empty string
// and c give 2, 2, 3. Empty strings must be added too, or the indexes of later ones would shift.
Status SharedStrings::add(std::string_view s, std::string_view part) {
  static_assert(kWorkbookStringBytes == kGiB, "the message names the bound");
  if (text_.size() + s.size() > kWorkbookStringBytes)
    return fail(fmt::format("{}\n{} holds more than 1 GiB of text", kFileTooBigText, part));
  // A string never has more characters than bytes, so one with no more bytes than the longest
  // count so far cannot beat it and is not counted.
  if (s.size() > longest_) longest_ = std::max(longest_, text_characters(s));
  text_.append(s);
  ends_.push_back(text_.size());
  return {};
}

// All or nothing: when the bound would be passed, out stays as it was.
bool append_cell_text(std::string& out, std::string_view more) {
  if (out.size() + more.size() > kWorkbookCellTextBytes) return false;
  out.append(more);
  return true;
}

// Turns _xHHHH_ into the UTF-16 unit it names. An escaped underscore protects what follows:
// _x005F_x000D_ becomes the literal _x000D_, since the walk resumes after the first seven
// characters and finds no underscore before the x.
void decode_xml_char_escapes(std::string& text) {
  if (text.find("_x") == std::string::npos) return;
  const auto hex = hex_digit_value;
  std::string out;
  out.reserve(text.size());
  Utf16Appender units{out};
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '_' && at + 7 <= text.size() && text[at + 1] == 'x' && text[at + 6] == '_') {
      int unit = 0;
      bool is_escape = true;
      for (std::size_t k = at + 2; k < at + 6 && is_escape; ++k) {
        const int d = hex(text[k]);
        is_escape = d >= 0;
        unit = unit * 16 + d;
      }
      if (is_escape) {
        // Units of adjacent escapes are pushed with no finish between them, so two that name the
        // halves of a surrogate pair, as _xD83D__xDE00_ does, can make one character.
        units.push(static_cast<std::uint16_t>(unit));
        at += 7;
        continue;
      }
    }
    units.finish();
    out += text[at++];
  }
  units.finish();
  text = std::move(out);
}

// Makes at least n unread bytes available from at_. False means the part ended first; the bytes
// that did arrive stay between at_ and end_, which next needs for a short last record.
Result<bool> BinaryRecords::fill(std::size_t n) {
  while (end_ - at_ < n) {
    if (ended_) return false;
    // The unread bytes move to the front, so any view into the buffer handed out earlier no longer
    // holds its record.
    if (at_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
    }
    // At this point fewer than n bytes are held, starting at the front, so a buffer of n or more
    // leaves room and a read of zero bytes can only mean the end.
    if (buffer_.size() < std::max<std::size_t>(n, 1 << 16)) buffer_.resize(std::max<std::size_t>(n, 1 << 16));
    auto got = part_.read(std::span<std::uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
    if (!got) return got.take_error();
    if (*got == 0) ended_ = true;
    end_ += *got;
  }
  return true;
}

// The data is a view into the buffer, good only until the next call. False covers both a clean end
// and a record cut short; errors are kept for failed reads and oversized records.
Result<bool> BinaryRecords::next(std::uint32_t& type, std::string_view& data) {
  // A type of up to two bytes, a size of up to four, seven bits each (the last record of a part may
  // be shorter than that).
  auto have = fill(6);
  if (!have) return have.take_error();
  std::size_t at = at_;
  // Seven bits a byte, the high bit marking another; false when the bytes end or run past `most`.
  auto varint = [&](int most, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < most; ++i) {
      if (at >= end_) return false;
      const std::uint8_t b = buffer_[at++];
      // The low bits come first: the bytes 0x9C 0x01 give 28 + 128 = 156.
      out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  std::uint32_t size = 0;
  if (!varint(2, type) || !varint(4, size)) return false;
  // Four bytes can claim up to 268435455, and fill grows the buffer to whatever it is asked for,
  // so the size is checked before that.
  if (size > kWorkbookRecordBytes) return fail(fmt::format("{}: a record of {} bytes", part_.name(), size));
  // Kept as a distance from at_, because the fill below may move or reallocate the buffer; the
  // data pointer is formed only afterwards.
  const std::size_t head = at - at_;
  have = fill(head + size);
  if (!have) return have.take_error();
  if (!*have) return false;  // cut by the end of the part
  data = std::string_view(reinterpret_cast<const char*>(buffer_.data()) + at_ + head, size);
  at_ += head + size;
  return true;
}

}  // namespace workbook_detail

bool workbook_value_present(const WorkbookValue& value) {
  return value.kind != WorkbookValue::Kind::empty && !(value.kind == WorkbookValue::Kind::text && value.text.empty());
}

// Takes only cells that hold a value, as measure passes them. The rows and columns are one past
// the largest index met, while top and left are the smallest.
void SheetExtent::add(const WorkbookCell& cell) {
  if (values == 0) {
    top = cell.row;
    left = cell.column;
  } else {
    // A row above the lowest one so far breaks the order: after row 4 rows is 5, and row 2 gives 3
    // < 5. Cells of one row may come in any column order, since read_sheet_rows sorts them.
    if (cell.row + std::uint64_t{1} < rows) in_order = false;
    top = std::min(top, cell.row);
    left = std::min(left, cell.column);
  }
  ++values;
  if (cell.value.text.size() > longest_text)
    longest_text = std::max(longest_text, workbook_detail::text_characters(cell.value.text));
  rows = std::max<std::uint64_t>(rows, std::uint64_t{cell.row} + 1);
  columns = std::max<std::uint64_t>(columns, std::uint64_t{cell.column} + 1);
}

// The result has one entry for each sheet, so it shares the workbook's indexes; sheets that are
// not worksheets keep an untouched extent.
Result<std::vector<SheetExtent>> Workbook::measure(const WorkbookCancelTest& cancelled) {
  std::vector<SheetExtent> out(sheets_.size());
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].type != WorkbookSheetType::worksheet) continue;
    SheetExtent& e = out[i];
    std::uint64_t seen = 0;
    auto read = read_sheet_to_measure(i, [&](const WorkbookCell& cell) -> Status {
      // Cancelling is asked once in 65536 cells, empty ones included, with the count starting anew
      // for each sheet.
      if ((++seen & 0xFFFF) == 0 && cancelled && cancelled()) return fail(kCancelledText);
      if (workbook_value_present(cell.value)) e.add(cell);
      return {};
    });
    if (!read) return read.take_error();
  }
  return out;
}

// The visitor gets the index among all sheets, not among the worksheets. The first failure ends
// the whole reading.
Status Workbook::read_worksheets(const WorkbookSheetCellVisitor& visit) {
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (sheets_[i].type != WorkbookSheetType::worksheet) continue;
    if (auto s = read_sheet(i, [&](const WorkbookCell& cell) { return visit(i, cell); }); !s) return s;
  }
  return {};
}

std::string sheet_too_big_message(std::string_view name, std::uint64_t rows, std::uint64_t columns) {
  // The first words must stay as workbook_error_message tests them, or this message would be
  // wrapped as an unreadable file.
  return fmt::format("This sheet is too big to convert.\n{}: {} rows, {} columns", name, rows, columns);
}

std::string workbook_error_message(std::string_view error_text) {
  // Messages of our own (a part or a sheet beyond the budgets, a cancel) pass unchanged.
  if (error_text.starts_with(kFileTooBigText) || error_text.starts_with("This sheet is too big") ||
      error_text == kCancelledText)
    return std::string(error_text);
  std::string lower(error_text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The words alone decide, so any reader's error text containing either one is shown as the
  // password message.
  if (lower.find("password") != std::string::npos || lower.find("encrypt") != std::string::npos)
    return kWorkbookPasswordText;
  return fmt::format("This spreadsheet could not be read.\n{}", error_text);
}

namespace {

// A file that cannot be opened or is shorter than eight bytes gives false, which leaves it to the
// usual opening to report.
bool starts_as_compound_file(const std::filesystem::path& path) {
  static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char head[8];
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool whole = std::fread(head, 1, 8, f) == 8;
  std::fclose(f);
  return whole && std::memcmp(head, kSignature, 8) == 0;
}

}  // namespace

Result<MeasuredWorkbook> measure_open_workbook(std::unique_ptr<Workbook> book, const WorkbookCancelTest& cancelled) {
  MeasuredWorkbook out;
  auto extents = book->measure(cancelled);
  if (!extents) return fail(workbook_error_message(extents.error()));
  out.extents = std::move(*extents);
  for (std::size_t i = 0; i < book->sheets().size(); ++i)
    if (book->sheets()[i].type == WorkbookSheetType::worksheet) out.worksheets.push_back(i);
  if (out.worksheets.empty()) return fail(kWorkbookNoSheetsText);
  // Moved last, because the loop above still reads the sheets through book.
  out.book = std::move(book);
  return out;
}

namespace {

Result<std::unique_ptr<Workbook>> open_checked(const std::filesystem::path& path, const WorkbookCancelTest& cancelled,
                                               WorkbookListing listing) {
  const std::string ext = lowercase_extension(path);
  // A package format that is a compound file holds an encrypted package: one the default password
  // opens is read as any other, one locked with another has a password; a compound file that
  // holds none, or a header that is damaged, is answered with what is wrong with it.
  if ((ext == "xlsx" || ext == "xlsm" || ext == "xlam" || ext == "xlsb" || ext == "ods") && starts_as_compound_file(path)) {
    if (office_file_encryption(path) == OfficeEncryption::password) return fail(kWorkbookPasswordText);
    auto package = decrypt_default_password_package(path);
    if (!package) return fail(workbook_error_message(package.error()));
    const WorkbookFormat format = ext == "xlsb" ? WorkbookFormat::xlsb : ext == "ods" ? WorkbookFormat::ods : WorkbookFormat::xlsx;
    auto book = open_workbook_bytes(std::move(*package), format);
    if (!book) return fail(workbook_error_message(book.error()));
    return book;
  }
  auto book = open_workbook_file(path, cancelled, listing);
  if (!book) return fail(workbook_error_message(book.error()));
  return book;
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_checked_workbook(const std::filesystem::path& path,
                                                        const WorkbookCancelTest& cancelled) {
  return open_checked(path, cancelled, WorkbookListing::deferred);
}

Result<MeasuredWorkbook> open_measured_workbook(const std::filesystem::path& path, const WorkbookCancelTest& cancelled) {
  auto book = open_checked(path, cancelled, WorkbookListing::now);
  // The text was already worded by open_checked; wording it again would put the same first line on
  // it twice.
  if (!book) return book.take_error();
  return measure_open_workbook(std::move(*book), cancelled);
}

// The extent must come from measuring this same sheet, as its in_order flag picks the road. Rows
// without a value are not visited, and the row handed to the visitor is cleared right after the
// call.
Status read_sheet_rows(Workbook& book, std::size_t index, const SheetExtent& extent, const WorkbookRowVisitor& visit) {
  std::vector<WorkbookCell> row;
  auto by_column = [](const WorkbookCell& a, const WorkbookCell& b) { return a.column < b.column; };
  // The row's values by column; of two in one place the later stays.
  auto hand_out = [&]() -> Status {
    if (row.empty()) return {};
    // The sort must be stable: of cells in columns 2, 1, 2 it keeps the two in column 2 in reading
    // order, so the loop below overwrites the earlier with the later and two cells remain.
    std::stable_sort(row.begin(), row.end(), by_column);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (kept > 0 && row[kept - 1].column == row[i].column) row[kept - 1] = std::move(row[i]);
      else if (kept != i) row[kept++] = std::move(row[i]);
      else ++kept;
    }
    row.resize(kept);
    Status s = visit(row.front().row, row);
    row.clear();
    return s;
  };
  // In order, a change of row means the previous one is complete, so only one row is held at a
  // time.
  if (extent.in_order) {
    auto read = book.read_sheet(index, [&](const WorkbookCell& cell) -> Status {
      if (!workbook_value_present(cell.value)) return {};
      if (!row.empty() && row.front().row != cell.row)
        if (auto s = hand_out(); !s) return s;
      row.push_back(cell);
      return {};
    });
    if (!read) return read;
    // No further cell follows the last row to push it out, so it is handed out here; with no
    // values at all this does nothing.
    return hand_out();
  }
  // Rows out of order: every value gathered, then handed out in order.
  if (extent.values > kTableHeldCells)
    return fail(sheet_too_big_message(book.sheets()[index].name, extent.rows, extent.columns));
  std::vector<WorkbookCell> all;
  auto read = book.read_sheet(index, [&](const WorkbookCell& cell) -> Status {
    if (!workbook_value_present(cell.value)) return {};
    // The extent's count came from an earlier reading, so the bound is kept during this one too.
    if (all.size() >= kTableHeldCells)
      return fail(sheet_too_big_message(book.sheets()[index].name, extent.rows, extent.columns));
    all.push_back(cell);
    return {};
  });
  if (!read) return read;
  // Stable here as well, or the later of two cells in one place could end up first and be lost in
  // hand_out.
  std::stable_sort(all.begin(), all.end(), [](const WorkbookCell& a, const WorkbookCell& b) { return a.row < b.row; });
  for (auto& cell : all) {
    if (!row.empty() && row.front().row != cell.row)
      if (auto s = hand_out(); !s) return s;
    row.push_back(std::move(cell));
  }
  return hand_out();
}

}  // namespace quorla

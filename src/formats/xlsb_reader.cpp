// The xlsb reader: the binary parts (BIFF12 records of a variable-length type and size) of the same
// package layout as xlsx: the sheet list and 1904 flag of the workbook part, the shared strings,
// the number formats of the cell styles, and each worksheet's row headers and cell records.
#include <cstring>

#include <fmt/format.h>

#include "formats/workbook_parts.h"

namespace quorla::workbook_detail {

namespace {

// The cell records read_sheet handles fill 0 to kFmlaError without a gap, and its type filter
// relies on that. A cell type with a larger number has to be named in that filter, as kCellRString
// is.
enum : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kFmt = 44,
  kXfRecord = 47,
  kCellRString = 62,
  kWbProp = 153,
  kBundleSh = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// A bounded reader over one record's data.
class Fields {
 public:
  explicit Fields(std::string_view data) : d_(data) {}
  bool u8(std::uint8_t& v) {
    // A failed read leaves the target untouched and at_ never passes the end of the data. The
    // wider reads are built on this one, so they also write their target only on success.
    if (at_ + 1 > d_.size()) return false;
    v = static_cast<std::uint8_t>(d_[at_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::uint8_t a, b;
    if (!u8(a) || !u8(b)) return false;
    // The low byte comes first: the bytes 34 12 (hex) give 0x1234.
    v = static_cast<std::uint16_t>(a | b << 8);
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint16_t a, b;
    if (!u16(a) || !u16(b)) return false;
    // Both halves are widened before the shift. A 16-bit value would otherwise be promoted to a
    // signed int, and a high half of 0x8000 or more would run into its sign bit.
    v = static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 16;
    return true;
  }
  bool f64(double& v) {
    std::uint32_t lo, hi;
    if (!u32(lo) || !u32(hi)) return false;
    std::uint64_t bits = static_cast<std::uint64_t>(hi) << 32 | lo;
    std::memcpy(&v, &bits, sizeof v);
    return true;
  }
  // A length-prefixed UTF-16 string; a null one (length 0xFFFFFFFF) is empty.
  bool wide_string(std::string& out) {
    std::uint32_t count;
    if (!u32(count)) return false;
    // Nothing is written to `out` here, so callers must pass a string that is already empty or a
    // null string would keep the previous text.
    if (count == 0xFFFFFFFFu) return true;
    // Dividing the bytes left, instead of doubling the count, keeps a huge count from overflowing.
    // With 5 bytes left at most 2 units are accepted. After this check the reads in the loop can't
    // fail, so their result is ignored.
    if (count > (d_.size() - at_) / 2) return false;
    Utf16Appender text{out};
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint16_t u = 0;
      u16(u);
      text.push(u);
    }
    text.finish();
    return true;
  }

 private:
  std::string_view d_;
  std::size_t at_ = 0;
};

class XlsbWorkbook final : public Workbook {
 public:
  XlsbWorkbook(ZipArchive zip, std::uint64_t size) : zip_(std::move(zip)) { budget_.package_size = size ? size : 1; }

  // The relationships are read first because each sheet record names its part only by a
  // relationship id. The first failure ends the load.
  Status load() {
    std::string workbook_part = office_document_part(zip_, budget_, "xl/workbook.bin");
    auto rels = read_relationships(zip_, workbook_part, budget_);
    if (!rels) return rels.take_error();
    auto listed = each_record(workbook_part, [&](std::uint32_t type, std::string_view data) -> Status {
      Fields f(data);
      if (type == kWbProp) {
        std::uint32_t flags;
        // Only the lowest bit matters: flags of 5 set the 1904 date system, flags of 4 don't. A
        // record too short for the flags leaves the setting as it was.
        if (f.u32(flags)) date1904_ = (flags & 1) != 0;
      } else if (type == kBundleSh) {
        std::uint32_t state, tab;
        std::string rel_id;
        WorkbookSheetInfo info;
        // The fields must be read in this order. `tab` isn't used, but reading it moves the reader
        // on to the relationship id.
        if (!f.u32(state) || !f.u32(tab) || !f.wide_string(rel_id) || !f.wide_string(info.name))
          return fail(fmt::format("{}: a damaged sheet record", workbook_part));
        info.visibility = state == 1 ? WorkbookVisibility::hidden
                          : state == 2 ? WorkbookVisibility::very_hidden
                                       : WorkbookVisibility::visible;
        std::string target;
        // A sheet whose id has no relationship is still listed, with an empty part name, so that
        // sheets_ and sheet_parts_ keep the same indexes.
        if (auto it = rels->find(rel_id); it != rels->end()) {
          info.type = sheet_type_of(it->second.type);
          target = it->second.target;
        }
        sheets_.push_back(std::move(info));
        sheet_parts_.push_back(std::move(target));
      }
      return {};
    });
    if (!listed) return listed;
    return load_workbook_tables(
        *rels, [&](const std::string& p) { return load_shared_strings(p); },
        [&](const std::string& p) { return load_styles(p); });
  }

  // Streams the sheet record by record. One WorkbookCell is refilled for each cell handed out, so
  // a visitor must not count on its contents after returning. Cell records too short for their
  // fields are skipped, while a position outside the limits or a failing visitor ends the reading.
  Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) override {
    if (index >= sheets_.size()) return fail("no such sheet");
    auto stream = open_stream(sheet_parts_[index], budget_);
    if (!stream) return stream.take_error();
    BinaryRecords records(std::move(*stream));
    std::uint32_t type;
    std::string_view data;
    // Cell records hold only their column; the row comes from the last row header read.
    std::uint32_t row = 0;
    WorkbookCell cell;
    for (;;) {
      auto more = records.next(type, data);
      if (!more) return more.take_error();
      if (!*more) return {};
      Fields f(data);
      if (type == kRowHdr) {
        if (!f.u32(row)) continue;
        if (auto s = check_position(row, 0); !s) return s;
        continue;
      }
      if (type > kFmlaError && type != kCellRString) continue;
      std::uint32_t column, style_flags;
      if (!f.u32(column) || !f.u32(style_flags)) continue;
      if (auto s = check_position(row, column); !s) return s;
      // The style index is the low 24 bits; the top byte is dropped, so 0x01000005 means style 5.
      std::uint32_t style = style_flags & 0xFFFFFF;
      WorkbookValue& v = cell.value;
      // The text left by the previous cell has to go, since wide_string leaves its target alone
      // for a null string.
      v.text.clear();
      bool have = true;
      switch (type) {
        case kCellRk: {
          std::uint32_t rk;
          have = f.u32(rk);
          if (have) set_rk_number(v, rk, kind_of_style(style));
          break;
        }
        case kCellReal:
        case kFmlaNum: {
          double d;
          have = f.f64(d);
          if (have) set_styled_number(v, d, kind_of_style(style));
          break;
        }
        case kCellBool:
        case kFmlaBool: {
          std::uint8_t b = 0;
          have = f.u8(b);
          v.kind = WorkbookValue::Kind::boolean;
          v.flag = b != 0;
          break;
        }
        case kCellError:
        case kFmlaError: {
          std::uint8_t e = 0;
          have = f.u8(e);
          auto code = biff_error_code(e);
          // An error code that biff_error_code doesn't know drops the cell, just as a missing byte
          // does.
          have = have && code;
          if (have) {
            v.kind = WorkbookValue::Kind::error;
            v.error = *code;
          }
          break;
        }
        case kCellSt:
        case kFmlaString:
          v.kind = WorkbookValue::Kind::text;
          have = f.wide_string(v.text);
          break;
        case kCellRString: {
          std::uint8_t flags;
          v.kind = WorkbookValue::Kind::text;
          // A flags byte stands before the text; whatever follows the text in the record is left
          // unread.
          have = f.u8(flags) && f.wide_string(v.text);
          break;
        }
        case kCellIsst: {
          std::uint32_t isst;
          have = f.u32(isst);
          v.kind = WorkbookValue::Kind::text;
          // An index past the shared strings still gives a text cell, with empty text.
          if (have && isst < shared_.size()) v.text = shared_.at(isst);
          break;
        }
        default:  // blank cells
          have = false;
      }
      if (!have) continue;
      cell.row = row;
      cell.column = column;
      if (auto s = visit(cell); !s) return s;
    }
  }

 private:
  Result<PartStream> open_stream(const std::string& name, UnpackBudget& budget) {
    auto index = find_part(zip_, name);
    if (!index) return fail(fmt::format("the part {} is missing", name.empty() ? "of a sheet" : name));
    return PartStream::open(zip_, *index, budget);
  }

  // Every record of a part (of the workbook's own parts: counted by the workbook's budget).
  template <class Visit>
  Status each_record(const std::string& name, Visit&& visit) {
    auto stream = open_stream(name, budget_);
    if (!stream) return stream.take_error();
    BinaryRecords records(std::move(*stream));
    std::uint32_t type;
    std::string_view data;
    for (;;) {
      auto more = records.next(type, data);
      if (!more) return more.take_error();
      if (!*more) return {};
      if (auto s = visit(type, data); !s) return s;
    }
  }

  Status load_shared_strings(const std::string& name) {
    std::string s;
    return each_record(name, [&](std::uint32_t type, std::string_view data) -> Status {
      if (type != kSstItem) return {};
      Fields f(data);
      std::uint8_t flags;
      // `s` is reused for every item, so it is emptied before each read. A damaged item fails the
      // load instead of being skipped, because cells refer to strings by position and every later
      // one would shift.
      s.clear();
      if (!f.u8(flags) || !f.wide_string(s)) return fail(fmt::format("{}: a damaged string", name));
      return shared_.add(s, name);
    });
  }

  // Formats and cell styles are only collected during the pass and matched afterwards, so a format
  // code is found wherever it stands in the part.
  Status load_styles(const std::string& name) {
    std::unordered_map<std::uint32_t, std::string> codes;
    std::vector<std::uint16_t> xf_formats;
    bool in_cell_xfs = false;
    auto read = each_record(name, [&](std::uint32_t type, std::string_view data) -> Status {
      Fields f(data);
      if (type == kFmt) {
        std::uint16_t id;
        std::string code;
        if (f.u16(id) && f.wide_string(code)) codes[id] = std::move(code);
      } else if (type == kBeginCellXfs) {
        in_cell_xfs = true;
      } else if (type == kEndCellXfs) {
        // kXfRecord counts only between the begin and end records, so that positions in
        // style_kinds_ match the style numbers in the cells.
        in_cell_xfs = false;
      } else if (type == kXfRecord && in_cell_xfs) {
        std::uint16_t parent, fmt_id;
        if (f.u16(parent) && f.u16(fmt_id)) xf_formats.push_back(fmt_id);
      }
      return {};
    });
    if (!read) return read;
    for (auto id : xf_formats) {
      // An id without a code in this part is classified by its number alone, with an empty code.
      auto code = codes.find(id);
      style_kinds_.push_back(number_format_kind(id, code == codes.end() ? std::string_view() : code->second));
    }
    return {};
  }

  NumberFormatKind kind_of_style(std::uint32_t style) const {
    return style < style_kinds_.size() ? style_kinds_[style] : NumberFormatKind::plain;
  }

  // Kept for the life of the workbook, since read_sheet opens its part anew on each call.
  ZipArchive zip_;
  UnpackBudget budget_;
  std::vector<std::string> sheet_parts_;
  SharedStrings shared_;
  std::vector<NumberFormatKind> style_kinds_;
};

}  // namespace

// The book is handed out only once load has succeeded; on failure it is destroyed and the error
// returned.
Result<std::unique_ptr<Workbook>> open_xlsb(ZipArchive zip, std::uint64_t package_size) {
  auto book = std::make_unique<XlsbWorkbook>(std::move(zip), package_size);
  if (auto s = book->load(); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail

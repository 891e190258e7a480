// The xls reader: the compound file's "Workbook" stream (BIFF8) or "Book" stream (BIFF5, Excel
// 5.0 and 95), its globals (sheet list, shared strings with their continuation records, number
// formats and cell styles, the 1904 flag, the code page of BIFF5 texts, the encryption record) and
// each sheet's cell records (numbers, RK values, labels, booleans and errors, formula results), with
// the print areas of the NAME records, the hidden rows and columns and the merged cells.
// Excel 4.0 and older files (BIFF2 to BIFF4, bare record streams) are refused as too old.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "formats/compound_file.h"
#include "formats/office_encryption.h"
#include "formats/text_decode.h"
#include "formats/workbook_parts.h"

namespace quorla::workbook_detail {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
double le_double(const std::uint8_t* p) {
  std::uint64_t bits = static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A record's data and the data of the CONTINUE records after it, read across their boundaries.
// Character runs that cross into a continuation start again with an option byte there.
class BiffCursor {
 public:
  explicit BiffCursor(std::vector<std::span<const std::uint8_t>> parts) : parts_(std::move(parts)) {}

  bool read(void* out, std::size_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      if (!settle()) return false;
      std::size_t take = std::min(n, parts_[part_].size() - at_);
      if (dst) {
        std::memcpy(dst, parts_[part_].data() + at_, take);
        dst += take;
      }
      at_ += take;
      n -= take;
    }
    return true;
  }
  // `n` bytes as they stand (the 8-bit texts of BIFF5).
  bool bytes(std::size_t n, std::string& out) {
    out.resize(n);
    return read(out.data(), n);
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (!settle()) return false;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, parts_[part_].size() - at_));
      at_ += take;
      n -= take;
    }
    return true;
  }
  bool u8(std::uint8_t& v) { return read(&v, 1); }
  bool u16(std::uint16_t& v) {
    std::uint8_t b[2];
    if (!read(b, 2)) return false;
    v = le16(b);
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!read(b, 4)) return false;
    v = le32(b);
    return true;
  }

  // `count` characters, one or two bytes each as the option byte says; a continuation brings its
  // own option byte.
  bool chars(std::uint32_t count, bool wide, std::string& out) {
    Utf16Appender text{out};
    while (count > 0) {
      if (at_ >= parts_[part_].size()) {
        if (part_ + 1 >= parts_.size()) return false;
        ++part_;
        at_ = 0;
        std::uint8_t option;
        if (!u8(option)) return false;
        wide = (option & 1) != 0;
      }
      const std::uint8_t* p = parts_[part_].data() + at_;
      std::size_t left = parts_[part_].size() - at_;
      if (wide && left < 2) return false;
      text.push(wide ? le16(p) : *p);
      at_ += wide ? 2 : 1;
      --count;
    }
    text.finish();
    return true;
  }

  // An XLUnicodeRichExtendedString (shared strings) or, with `rich_allowed` false, an
  // XLUnicodeString with a 16-bit length.
  bool unicode_string(std::string& out, bool rich_allowed) {
    std::uint16_t cch;
    std::uint8_t flags;
    if (!u16(cch) || !u8(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if (rich_allowed && (flags & 0x08) && !u16(runs)) return false;
    if (rich_allowed && (flags & 0x04) && !u32(ext)) return false;
    if (!chars(cch, (flags & 1) != 0, out)) return false;
    return skip(std::uint64_t(runs) * 4 + ext);
  }

 private:
  bool settle() {
    while (part_ < parts_.size() && at_ >= parts_[part_].size()) {
      if (part_ + 1 >= parts_.size()) return false;
      ++part_;
      at_ = 0;
    }
    return part_ < parts_.size();
  }

  std::vector<std::span<const std::uint8_t>> parts_;
  std::size_t part_ = 0, at_ = 0;
};

struct XlsRecord {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;
};

// The records of a stream from an offset; a record running past the end stops the walk.
class RecordWalk {
 public:
  RecordWalk(const std::vector<std::uint8_t>& stream, std::size_t at) : s_(&stream), at_(at) {}
  bool next(XlsRecord& r) {
    if (at_ + 4 > s_->size()) return false;
    r.type = le16(s_->data() + at_);
    std::size_t len = le16(s_->data() + at_ + 2);
    if (at_ + 4 + len > s_->size()) return false;
    r.data = {s_->data() + at_ + 4, len};
    at_ += 4 + len;
    return true;
  }
  // The CONTINUE records that follow, consumed.
  void continuations(std::vector<std::span<const std::uint8_t>>& parts) {
    XlsRecord r;
    for (;;) {
      std::size_t save = at_;
      if (!next(r)) return;
      if (r.type != 0x003C) {
        at_ = save;
        return;
      }
      parts.push_back(r.data);
    }
  }

 private:
  const std::vector<std::uint8_t>* s_;
  std::size_t at_;
};

enum : std::uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kBoundSheet = 0x0085,
  kSst = 0x00FC,
  kFilePass = 0x002F,
  kDateMode = 0x0022,
  kFormat = 0x041E,
  kXf = 0x00E0,
  kWsBool = 0x0081,
  kDimensions = 0x0200,
  kNumber = 0x0203,
  kRk = 0x027E,
  kMulRk = 0x00BD,
  kLabelSst = 0x00FD,
  kLabel = 0x0204,
  kRString = 0x00D6,
  kBoolErr = 0x0205,
  kFormula = 0x0006,
  kFormulaBiff4 = 0x0406,  // the older id, which some writers still give BIFF5 and BIFF8 formulas
  kString = 0x0207,
  kShrFmla = 0x04BC,
  kArray = 0x0221,
  kTable = 0x0236,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kName = 0x0018,
  kRow = 0x0208,
  kColInfo = 0x007D,
  kMergedCells = 0x00E5,
};

// The built-in name of a print area, the one character of a NAME record marked built in.
constexpr std::uint8_t kPrintAreaName = 0x06;

// The areas of a NAME record's formula as a print area writes them: 3-D and plain areas and cell
// references, joined by unions, maybe inside a reference list; none for any other formula. A
// formula of errors alone (#REF!, what some writers leave of a print area) gives no area, and the
// sheet prints whole, as spreadsheet programs print it.
std::optional<std::vector<WorkbookRange>> formula_areas(std::span<const std::uint8_t> rgce, bool biff5) {
  std::vector<WorkbookRange> out;
  bool errors = false;
  const std::uint32_t last_row = biff5 ? 16383 : 65535;
  auto add = [&](std::uint32_t r1, std::uint32_t r2, std::uint32_t c1, std::uint32_t c2) {
    r1 = std::min(r1, last_row), r2 = std::min(r2, last_row);
    const bool whole_columns = r1 == 0 && r2 == last_row;
    out.push_back({std::min(r1, r2), std::min(c1, c2), whole_columns ? kWorkbookRows - 1 : std::max(r1, r2), std::max(c1, c2)});
  };
  std::size_t i = 0;
  while (i < rgce.size()) {
    const std::uint8_t ptg = rgce[i++];
    const std::size_t left = rgce.size() - i;
    const std::uint8_t* d = rgce.data() + i;
    // The same token in its three classes (reference, value, array).
    const std::uint8_t base = ptg >= 0x20 ? static_cast<std::uint8_t>(0x20 | (ptg & 0x1F)) : ptg;
    switch (base) {
      case 0x10:  // union
      case 0x15:  // parentheses
        break;
      case 0x1C:  // an error value
        if (left < 1) return std::nullopt;
        errors = true;
        i += 1;
        break;
      case 0x3D:  // 3-D area, deleted
        if (left < (biff5 ? 20u : 10u)) return std::nullopt;
        errors = true;
        i += biff5 ? 20 : 10;
        break;
      case 0x3C:  // 3-D cell, deleted
        if (left < (biff5 ? 17u : 6u)) return std::nullopt;
        errors = true;
        i += biff5 ? 17 : 6;
        break;
      case 0x29:  // a reference list: its size, then its tokens
        if (left < 2) return std::nullopt;
        i += 2;
        break;
      case 0x3B:  // 3-D area
        if (biff5) {
          if (left < 20) return std::nullopt;
          add(le16(d + 14) & 0x3FFF, le16(d + 16) & 0x3FFF, d[18], d[19]);
          i += 20;
        } else {
          if (left < 10) return std::nullopt;
          add(le16(d + 2), le16(d + 4), le16(d + 6) & 0x3FFF, le16(d + 8) & 0x3FFF);
          i += 10;
        }
        break;
      case 0x3A:  // 3-D cell
        if (biff5) {
          if (left < 17) return std::nullopt;
          add(le16(d + 14) & 0x3FFF, le16(d + 14) & 0x3FFF, d[16], d[16]);
          i += 17;
        } else {
          if (left < 6) return std::nullopt;
          add(le16(d + 2), le16(d + 2), le16(d + 4) & 0x3FFF, le16(d + 4) & 0x3FFF);
          i += 6;
        }
        break;
      case 0x25:  // area
        if (biff5) {
          if (left < 6) return std::nullopt;
          add(le16(d) & 0x3FFF, le16(d + 2) & 0x3FFF, d[4], d[5]);
          i += 6;
        } else {
          if (left < 8) return std::nullopt;
          add(le16(d), le16(d + 2), le16(d + 4) & 0x3FFF, le16(d + 6) & 0x3FFF);
          i += 8;
        }
        break;
      case 0x24:  // cell
        if (biff5) {
          if (left < 3) return std::nullopt;
          add(le16(d) & 0x3FFF, le16(d) & 0x3FFF, d[2], d[2]);
          i += 3;
        } else {
          if (left < 4) return std::nullopt;
          add(le16(d), le16(d), le16(d + 2) & 0x3FFF, le16(d + 2) & 0x3FFF);
          i += 4;
        }
        break;
      default:
        return std::nullopt;
    }
  }
  if (out.empty() && !errors) return std::nullopt;
  if (errors && !out.empty()) return std::nullopt;
  return out;
}

constexpr std::uint16_t kBiff8 = 0x0600, kBiff5 = 0x0500;
constexpr std::string_view kTooOld = "Excel 4.0 and older workbooks (BIFF2 to BIFF4) are too old to read";

// The BOF record of BIFF2, BIFF3 or BIFF4: the first record of the bare stream those files are.
bool starts_with_old_bof(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  const std::uint16_t type = le16(bytes.data()), length = le16(bytes.data() + 2);
  return (type == 0x0009 || type == 0x0209 || type == 0x0409) && length >= 4 && length <= 16;
}

// 8-bit text in a BIFF5 workbook's code page (CODEPAGE record: 1252 when absent). Some writers
// declare UTF-16 (1200) in BIFF5 and then store cell texts as UTF-16 while sheet names stay 8-bit;
// 8-bit text holds no zero byte, so a text with one is taken as UTF-16 there.
std::string decode_biff5_text(std::string_view raw, int code_page) {
  switch (code_page) {
    case 1200:
      if (raw.size() % 2 == 0 && raw.find('\0') != std::string_view::npos) return decode_utf16(raw, true);
      return decode_code_page(raw, 1252);
    case 367: return decode_code_page(raw, 20127);
    case 0x8000: return decode_code_page(raw, 10000);  // Apple Roman
    case 0x8001: return decode_code_page(raw, 1252);
    default: return decode_code_page(raw, code_page);
  }
}

class XlsWorkbook final : public Workbook {
 public:
  Status load(std::vector<std::uint8_t> bytes) {
    auto cf = CompoundFile::open(std::move(bytes));
    if (!cf) return cf.take_error();
    if (cf->find_stream("EncryptedPackage")) return fail("the workbook is an encrypted package");
    // A workbook saved for both Excel 97 and Excel 95 holds both streams: the newer one is read.
    const CompoundFile::Entry* entry = cf->find_stream("Workbook");
    if (!entry) entry = cf->find_stream("Book");
    if (!entry) return fail("the compound file holds no Workbook stream");
    auto stream = cf->read(*entry);
    if (!stream) return stream.take_error();
    stream_ = std::move(*stream);
    if (starts_with_old_bof(stream_)) return fail(std::string(kTooOld));
    // A workbook the default password opens is read as any other; one locked with another is not,
    // and a FILEPASS record that does not hold what its form needs makes the workbook damaged.
    switch (decrypt_default_password_stream(stream_)) {
      case OfficeEncryption::password: return fail("the workbook is encrypted");
      case OfficeEncryption::damaged: return fail("the workbook's FILEPASS record is damaged");
      case OfficeEncryption::default_password: decrypted_ = true; break;
      case OfficeEncryption::none: break;
    }
    RecordWalk walk(stream_, 0);
    XlsRecord r;
    if (!walk.next(r) || r.type != kBof || r.data.size() < 4) return fail("the Workbook stream does not start with BOF");
    const std::uint16_t version = le16(r.data.data());
    if (version != kBiff8 && version != kBiff5) return fail(fmt::format("unsupported workbook: BIFF version {:#06x}", version));
    biff5_ = version == kBiff5;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> kinds;
    std::unordered_map<std::uint16_t, std::string> formats;
    std::vector<std::uint16_t> xf_formats;
    std::vector<std::span<const std::uint8_t>> names;
    while (walk.next(r) && r.type != kEof) {
      const std::uint8_t* d = r.data.data();
      std::size_t n = r.data.size();
      switch (r.type) {
        case kFilePass:
          if (decrypted_) break;
          // Anywhere else than after the first BOF, the record is judged by its body alone.
          if (filepass_lock(r.data) == OfficeEncryption::damaged) return fail("the workbook's FILEPASS record is damaged");
          return fail("the workbook is encrypted");
        case kDateMode:
          if (n >= 2) date1904_ = le16(d) == 1;
          break;
        case kCodePage:
          if (n >= 2) code_page_ = le16(d);
          break;
        case kBoundSheet: {
          if (n < 8) break;
          WorkbookSheetInfo info;
          std::uint8_t hidden = d[4] & 0x03;
          info.visibility = hidden == 1 ? WorkbookVisibility::hidden
                            : hidden == 2 ? WorkbookVisibility::very_hidden
                                          : WorkbookVisibility::visible;
          std::uint8_t kind = d[5];
          info.type = kind == 1 ? WorkbookSheetType::macro
                      : kind == 2 ? WorkbookSheetType::chart
                      : kind == 6 ? WorkbookSheetType::vba
                                  : WorkbookSheetType::worksheet;
          BiffCursor c({r.data.subspan(6)});
          if (!read_text(c, true, info.name)) break;
          offsets.push_back(le32(d));
          sheets_.push_back(std::move(info));
          break;
        }
        case kFormat: {
          if (n < 2) break;
          BiffCursor c({r.data.subspan(2)});
          std::string code;
          if (read_text(c, biff5_, code)) formats[le16(d)] = std::move(code);
          break;
        }
        case kXf:
          if (n >= 4) xf_formats.push_back(le16(d + 2));
          break;
        case kName:
          names.push_back(r.data);
          break;
        case kSst: {
          if (n < 8) break;
          std::vector<std::span<const std::uint8_t>> parts{r.data.subspan(8)};
          walk.continuations(parts);
          BiffCursor c(std::move(parts));
          // The declared count is never trusted: strings are read while the records hold them.
          std::uint32_t count = le32(d + 4);
          for (std::uint32_t i = 0; i < count; ++i) {
            std::string s;
            if (!c.unicode_string(s, true)) break;
            shared_.push_back(std::move(s));
          }
          break;
        }
        default:
          break;
      }
    }
    for (auto ifmt : xf_formats) {
      auto code = formats.find(ifmt);
      const std::string_view text = code == formats.end() ? std::string_view() : std::string_view(code->second);
      xf_kinds_.push_back(number_format_kind(ifmt, text));
      xf_hides_.push_back(number_format_hides(text));
    }
    for (auto name : names) read_print_area(name);
    offsets_ = std::move(offsets);
    // A worksheet whose sheet options mark it as a dialog is a dialog sheet.
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (sheets_[i].type != WorkbookSheetType::worksheet) continue;
      RecordWalk sheet(stream_, offsets_[i]);
      XlsRecord s;
      if (!sheet.next(s) || s.type != kBof) continue;
      while (sheet.next(s) && s.type != kEof && s.type != kDimensions) {
        if (s.type == kWsBool && s.data.size() >= 1 && (s.data[0] & 0x10)) {
          sheets_[i].type = WorkbookSheetType::dialog;
          break;
        }
      }
    }
    return {};
  }

  Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) override {
    if (index >= sheets_.size()) return fail("no such sheet");
    RecordWalk walk(stream_, offsets_[index]);
    XlsRecord r;
    if (!walk.next(r) || r.type != kBof) return fail(fmt::format("sheet {}: no BOF record at its offset", sheets_[index].name));
    WorkbookCell cell;
    int depth = 0;  // embedded charts bring BOF/EOF pairs of their own
    // Rows and columns the sheet hides: ROW records come before the cells of their rows, COLINFO
    // records before any cell; merged cells after them.
    std::vector<bool> hidden_rows, hidden_columns;
    if (merges_.size() < sheets_.size()) merges_.resize(sheets_.size());
    Merges& merges = merges_[index];
    merges = {};
    auto hide = [&](const WorkbookCell& c) {
      return (c.row < hidden_rows.size() && hidden_rows[c.row]) ||
             (c.column < hidden_columns.size() && hidden_columns[c.column]);
    };
    while (walk.next(r)) {
      if (r.type == kBof) {
        ++depth;
        continue;
      }
      if (r.type == kEof) {
        if (depth == 0) return {};
        --depth;
        continue;
      }
      if (depth > 0) continue;
      const std::uint8_t* d = r.data.data();
      std::size_t n = r.data.size();
      if (r.type == kRow) {
        if (n >= 14 && (le16(d + 12) & 0x20)) {
          if (hidden_rows.empty()) hidden_rows.assign(65536, false);
          hidden_rows[le16(d)] = true;
        }
        continue;
      }
      if (r.type == kColInfo) {
        if (n >= 10 && (le16(d + 8) & 0x01)) {
          if (hidden_columns.empty()) hidden_columns.assign(65536, false);
          for (std::uint32_t c = le16(d); c <= le16(d + 2); ++c) hidden_columns[c] = true;
        }
        continue;
      }
      if (r.type == kMergedCells) {
        if (n < 2) continue;
        const std::size_t count = std::min<std::size_t>(le16(d), (n - 2) / 8);
        for (std::size_t k = 0; k < count; ++k) {
          const std::uint8_t* m = d + 2 + 8 * k;
          if (merges.ranges.size() >= kWorkbookMergedRanges) {
            merges.complete = false;
            break;
          }
          merges.ranges.push_back({std::min(le16(m), le16(m + 2)), std::min(le16(m + 4), le16(m + 6)),
                                   std::max(le16(m), le16(m + 2)), std::max(le16(m + 4), le16(m + 6))});
        }
        continue;
      }
      if (n < 6) continue;
      cell.row = le16(d);
      cell.column = le16(d + 2);
      std::uint16_t xf = le16(d + 4);
      WorkbookValue& v = cell.value;
      v.text.clear();
      bool have = true;
      switch (r.type) {
        case kNumber:
          if (n < 14) have = false;
          else set_styled_number(v, le_double(d + 6), kind_of_style(xf));
          break;
        case kRk:
          if (n < 10) have = false;
          else set_rk_number(v, le32(d + 6), kind_of_style(xf));
          break;
        case kMulRk: {
          have = false;
          std::size_t count = (n - 6) / 6;
          std::uint16_t first = le16(d + 2);
          for (std::size_t k = 0; k < count; ++k) {
            cell.column = static_cast<std::uint32_t>(first + k);
            const std::uint16_t style = le16(d + 4 + 6 * k);
            set_rk_number(v, le32(d + 4 + 6 * k + 2), kind_of_style(style));
            cell.hidden = hide(cell) || (style < xf_hides_.size() && xf_hides_[style].hides(v));
            if (auto s = visit(cell); !s) return s;
          }
          break;
        }
        case kLabelSst: {
          if (n < 10) {
            have = false;
            break;
          }
          std::uint32_t isst = le32(d + 6);
          v.kind = WorkbookValue::Kind::text;
          if (isst < shared_.size()) v.text = shared_[isst];
          break;
        }
        case kLabel:
        case kRString: {
          BiffCursor c({r.data.subspan(6)});
          v.kind = WorkbookValue::Kind::text;
          have = read_text(c, false, v.text);
          break;
        }
        case kBoolErr:
          if (n < 8) have = false;
          else set_bool_or_error(v, d[6], d[7] != 0);
          break;
        case kFormula:
        case kFormulaBiff4: {
          if (n < 14) {
            have = false;
            break;
          }
          const std::uint8_t* value = d + 6;
          if (value[6] == 0xFF && value[7] == 0xFF) {
            switch (value[0]) {
              case 0: {  // a text result, in the STRING record that follows
                // The formula's shared, array or table definition may stand between the two.
                XlsRecord next;
                RecordWalk peek = walk;
                have = false;
                bool more = peek.next(next);
                while (more && (next.type == kShrFmla || next.type == kArray || next.type == kTable ||
                                next.type == kContinue))
                  more = peek.next(next);
                if (more && next.type == kString) {
                  std::vector<std::span<const std::uint8_t>> parts{next.data};
                  peek.continuations(parts);
                  BiffCursor c(std::move(parts));
                  v.kind = WorkbookValue::Kind::text;
                  have = read_text(c, false, v.text);
                  walk = peek;
                }
                break;
              }
              case 1:
                set_bool_or_error(v, value[2], false);
                break;
              case 2:
                set_bool_or_error(v, value[2], true);
                break;
              case 3:
                v.kind = WorkbookValue::Kind::text;
                break;
              default:
                have = false;
            }
          } else {
            set_styled_number(v, le_double(value), kind_of_style(xf));
          }
          break;
        }
        default:
          have = false;
      }
      if (have) {
        cell.hidden = hide(cell) || (xf < xf_hides_.size() && xf_hides_[xf].hides(v));
        if (auto s = visit(cell); !s) return s;
      }
    }
    return {};  // a sheet cut short ends where its records end
  }

  Merges merged_ranges(std::size_t index) const override { return index < merges_.size() ? merges_[index] : Merges{}; }

 private:
  // A print area: the NAME record built in with that name, local to a sheet (its sheet counted
  // from 1 among the BOUNDSHEET records), its formula one or more areas.
  void read_print_area(std::span<const std::uint8_t> name) {
    if (name.size() < 14) return;
    const std::uint8_t* d = name.data();
    const bool builtin = (le16(d) & 0x20) != 0;
    const std::uint8_t chars = d[3];
    const std::uint16_t cce = le16(d + 4), itab = le16(d + 8);
    if (!builtin || chars != 1 || itab == 0 || itab > sheets_.size()) return;
    // BIFF8 stores the name's option byte before its character, BIFF5 the character alone.
    std::size_t at = 14;
    std::uint8_t code = 0;
    if (biff5_) {
      if (name.size() < at + 1) return;
      code = d[at];
      at += 1;
    } else {
      if (name.size() < at + 2) return;
      const bool wide = (d[at] & 1) != 0;
      code = d[at + 1];
      at += wide ? 3 : 2;
    }
    if (code != kPrintAreaName) return;
    WorkbookSheetInfo& info = sheets_[itab - 1];
    if (name.size() < at + cce) {
      info.print_area_unread = true;
      return;
    }
    if (auto areas = formula_areas(name.subspan(at, cce), biff5_)) info.print_area = std::move(*areas);
    else info.print_area_unread = true;
  }

  // A text as this workbook's version keeps it: in BIFF8 an XLUnicodeString (its count of
  // characters 8-bit when `short_count`, as sheet names have it, else 16-bit); in BIFF5 a count
  // of bytes (8- or 16-bit the same way) in the workbook's code page.
  bool read_text(BiffCursor& c, bool short_count, std::string& out) const {
    std::uint16_t count = 0;
    if (short_count) {
      std::uint8_t n = 0;
      if (!c.u8(n)) return false;
      count = n;
    } else if (biff5_ && !c.u16(count)) {
      return false;
    }
    if (!biff5_) {
      if (!short_count) return c.unicode_string(out, false);
      std::uint8_t flags = 0;
      return c.u8(flags) && c.chars(count, (flags & 1) != 0, out);
    }
    std::string raw;
    if (!c.bytes(count, raw)) return false;
    out = decode_biff5_text(raw, code_page_);
    return true;
  }

  NumberFormatKind kind_of_style(std::uint16_t style) const {
    return style < xf_kinds_.size() ? xf_kinds_[style] : NumberFormatKind::plain;
  }

  static void set_bool_or_error(WorkbookValue& v, std::uint8_t value, bool is_error) {
    if (!is_error) {
      v.kind = WorkbookValue::Kind::boolean;
      v.flag = value != 0;
      return;
    }
    if (auto code = biff_error_code(value)) {
      v.kind = WorkbookValue::Kind::error;
      v.error = *code;
    } else {
      v.kind = WorkbookValue::Kind::empty;
    }
  }

  std::vector<std::uint8_t> stream_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::string> shared_;
  std::vector<NumberFormatKind> xf_kinds_;
  std::vector<NumberFormatHides> xf_hides_;
  std::vector<Merges> merges_;  // by sheet, as the last reading of each met them
  bool biff5_ = false;
  bool decrypted_ = false;  // the stream was decrypted with the default password
  int code_page_ = 1252;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(std::vector<std::uint8_t> bytes) {
  if (starts_with_old_bof(bytes)) return fail(std::string(kTooOld));
  auto book = std::make_unique<XlsWorkbook>();
  if (auto s = book->load(std::move(bytes)); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail

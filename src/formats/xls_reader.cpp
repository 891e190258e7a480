// The xls reader: the compound file's "Workbook" stream (BIFF8), its globals (sheet list, shared
// strings with their continuation records, number formats and cell styles, the 1904 flag, the
// encryption record) and each sheet's cell records (numbers, RK values, labels, booleans and
// errors, formula results). Excel 95 and older files (BIFF5 "Book" streams) are refused.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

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

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// A compound file (the OLE2 container of xls files) held in memory.
class CompoundFile {
 public:
  static Result<CompoundFile> open(std::vector<std::uint8_t> bytes) {
    CompoundFile cf;
    cf.bytes_ = std::move(bytes);
    if (auto s = cf.load(); !s) return s.take_error();
    return cf;
  }

  // The stream with this name (ASCII case ignored); none when absent.
  Result<std::vector<std::uint8_t>> stream(std::string_view name, bool& found) const {
    found = false;
    for (const auto& e : entries_) {
      if (e.type != 2 || e.name.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(e.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (!same) continue;
      found = true;
      if (e.size < mini_cutoff_) return read_mini(e.start, e.size);
      return read_chain(fat_, e.start, e.size, sector_size_, [&](std::uint32_t id) { return sector_at(id); });
    }
    return std::vector<std::uint8_t>();
  }

 private:
  struct Entry {
    std::string name;  // ASCII letters kept, others as '?'
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  Status load() {
    static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (bytes_.size() < 512 || std::memcmp(bytes_.data(), kSignature, 8) != 0) return fail("not a compound file");
    const std::uint8_t* h = bytes_.data();
    unsigned shift = le16(h + 0x1E);
    if (shift != 9 && shift != 12) return fail("compound file: bad sector size");
    sector_size_ = std::size_t(1) << shift;
    if (le16(h + 0x20) != 6) return fail("compound file: bad mini sector size");
    mini_cutoff_ = le32(h + 0x38);
    std::uint32_t fat_sectors = le32(h + 0x2C);
    std::uint64_t sector_count = bytes_.size() / sector_size_;
    if (fat_sectors > sector_count) return fail("compound file: more FAT sectors than the file holds");
    // The sector list of the FAT: 109 in the header, then the DIFAT chain.
    std::vector<std::uint32_t> fat_list;
    for (unsigned i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(le32(h + 0x4C + 4 * i));
    std::uint32_t difat = le32(h + 0x44);
    std::uint64_t guard = 0;
    while (fat_list.size() < fat_sectors && difat < kEndOfChain) {
      const std::uint8_t* s = sector_at(difat);
      if (!s || ++guard > sector_count) return fail("compound file: broken DIFAT chain");
      std::size_t per = sector_size_ / 4 - 1;
      for (std::size_t i = 0; i < per && fat_list.size() < fat_sectors; ++i) fat_list.push_back(le32(s + 4 * i));
      difat = le32(s + 4 * per);
    }
    for (auto id : fat_list) {
      const std::uint8_t* s = sector_at(id);
      if (!s) return fail("compound file: a FAT sector outside the file");
      for (std::size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(le32(s + 4 * i));
    }
    auto sector = [&](std::uint32_t id) { return sector_at(id); };
    auto dir = read_chain(fat_, le32(h + 0x30), UINT64_MAX, sector_size_, sector);
    if (!dir) return dir.take_error();
    for (std::size_t at = 0; at + 128 <= dir->size(); at += 128) {
      const std::uint8_t* e = dir->data() + at;
      Entry entry;
      unsigned name_bytes = std::min<unsigned>(le16(e + 0x40), 64);
      for (unsigned i = 0; i + 1 < name_bytes; i += 2) {
        std::uint16_t u = le16(e + i);
        if (u == 0) break;
        entry.name += u < 0x80 ? static_cast<char>(u) : '?';
      }
      entry.type = e[0x42];
      entry.start = le32(e + 0x74);
      entry.size = le32(e + 0x78);
      if (sector_size_ == 4096) entry.size |= static_cast<std::uint64_t>(le32(e + 0x7C)) << 32;
      entries_.push_back(std::move(entry));
    }
    if (entries_.empty() || entries_[0].type != 5) return fail("compound file: no root entry");
    auto mini_fat = read_chain(fat_, le32(h + 0x3C), UINT64_MAX, sector_size_, sector);
    if (!mini_fat) return mini_fat.take_error();
    for (std::size_t i = 0; i + 4 <= mini_fat->size(); i += 4) mini_fat_.push_back(le32(mini_fat->data() + i));
    auto mini = read_chain(fat_, entries_[0].start, entries_[0].size, sector_size_, sector);
    if (!mini) return mini.take_error();
    mini_stream_ = std::move(*mini);
    return {};
  }

  const std::uint8_t* sector_at(std::uint32_t id) const {
    std::uint64_t offset = (static_cast<std::uint64_t>(id) + 1) * sector_size_;
    if (id >= kEndOfChain || offset + sector_size_ > bytes_.size()) return nullptr;
    return bytes_.data() + offset;
  }

  // Follows a chain of the table, at most as many links as the table has, up to `size` bytes.
  template <class SectorAt>
  static Result<std::vector<std::uint8_t>> read_chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                      std::uint64_t size, std::size_t unit, SectorAt sector_at) {
    std::vector<std::uint8_t> out;
    std::uint32_t id = start;
    std::uint64_t links = 0;
    while (id != kEndOfChain && id != kFreeSector && out.size() < size) {
      const std::uint8_t* s = sector_at(id);
      if (!s || id >= table.size() || ++links > table.size()) return fail("compound file: broken sector chain");
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(unit, size - out.size()));
      out.insert(out.end(), s, s + take);
      id = table[id];
    }
    if (size != UINT64_MAX && out.size() < size) return fail("compound file: a stream shorter than its size");
    return out;
  }

  Result<std::vector<std::uint8_t>> read_mini(std::uint32_t start, std::uint64_t size) const {
    return read_chain(mini_fat_, start, size, 64, [&](std::uint32_t id) -> const std::uint8_t* {
      std::uint64_t offset = static_cast<std::uint64_t>(id) * 64;
      return offset + 64 <= mini_stream_.size() ? mini_stream_.data() + offset : nullptr;
    });
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t sector_size_ = 512;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, mini_fat_;
  std::vector<Entry> entries_;
  std::vector<std::uint8_t> mini_stream_;
};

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
  kString = 0x0207,
};

class XlsWorkbook final : public Workbook {
 public:
  Status load(std::vector<std::uint8_t> bytes) {
    auto cf = CompoundFile::open(std::move(bytes));
    if (!cf) return cf.take_error();
    bool found = false;
    (void)cf->stream("EncryptedPackage", found);
    if (found) return fail("the workbook is an encrypted package");
    auto stream = cf->stream("Workbook", found);
    if (!stream) return stream.take_error();
    if (!found) {
      (void)cf->stream("Book", found);
      if (found) return fail("unsupported workbook: Excel 5.0/95 (BIFF5) or older");
      return fail("the compound file holds no Workbook stream");
    }
    stream_ = std::move(*stream);
    RecordWalk walk(stream_, 0);
    XlsRecord r;
    if (!walk.next(r) || r.type != kBof || r.data.size() < 4) return fail("the Workbook stream does not start with BOF");
    if (le16(r.data.data()) != 0x0600) return fail("unsupported workbook: not BIFF8");
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> kinds;
    std::unordered_map<std::uint16_t, std::string> formats;
    std::vector<std::uint16_t> xf_formats;
    while (walk.next(r) && r.type != kEof) {
      const std::uint8_t* d = r.data.data();
      std::size_t n = r.data.size();
      switch (r.type) {
        case kFilePass:
          return fail("the workbook is encrypted");
        case kDateMode:
          if (n >= 2) date1904_ = le16(d) == 1;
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
          std::uint8_t cch = 0, flags = 0;
          if (!c.u8(cch) || !c.u8(flags) || !c.chars(cch, (flags & 1) != 0, info.name)) break;
          offsets.push_back(le32(d));
          sheets_.push_back(std::move(info));
          break;
        }
        case kFormat: {
          if (n < 2) break;
          BiffCursor c({r.data.subspan(2)});
          std::string code;
          if (c.unicode_string(code, false)) formats[le16(d)] = std::move(code);
          break;
        }
        case kXf:
          if (n >= 4) xf_formats.push_back(le16(d + 2));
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
      xf_kinds_.push_back(number_format_kind(ifmt, code == formats.end() ? std::string_view() : code->second));
    }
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
            set_rk_number(v, le32(d + 4 + 6 * k + 2), kind_of_style(le16(d + 4 + 6 * k)));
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
          have = c.unicode_string(v.text, false);
          break;
        }
        case kBoolErr:
          if (n < 8) have = false;
          else set_bool_or_error(v, d[6], d[7] != 0);
          break;
        case kFormula: {
          if (n < 14) {
            have = false;
            break;
          }
          const std::uint8_t* value = d + 6;
          if (value[6] == 0xFF && value[7] == 0xFF) {
            switch (value[0]) {
              case 0: {  // a text result, in the STRING record that follows
                XlsRecord next;
                RecordWalk peek = walk;
                have = false;
                if (peek.next(next) && next.type == kString) {
                  std::vector<std::span<const std::uint8_t>> parts{next.data};
                  peek.continuations(parts);
                  BiffCursor c(std::move(parts));
                  v.kind = WorkbookValue::Kind::text;
                  have = c.unicode_string(v.text, false);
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
      if (have)
        if (auto s = visit(cell); !s) return s;
    }
    return {};  // a sheet cut short ends where its records end
  }

 private:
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
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(std::vector<std::uint8_t> bytes) {
  auto book = std::make_unique<XlsWorkbook>();
  if (auto s = book->load(std::move(bytes)); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail

// EXIF merged into a finished TIFF: a new IFD0 (the file's own entries plus the source's text tags
// and its Exif and GPS directories) is appended, and the header is pointed at it. Pixels and every
// value the old entries point to stay where they are; a failed write cuts the file back.
#include "image/tiff_meta.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "base/file_io.h"
#include "formats/span_reader.h"
#include "formats/tiff.h"

namespace quorla {

namespace {

constexpr std::uint16_t kTagWidth = 256;
constexpr std::uint16_t kTagLength = 257;
constexpr std::uint16_t kTagPixelX = 40962;
constexpr std::uint16_t kTagPixelY = 40963;
constexpr std::array<std::uint16_t, 7> kTextTags = {270, 271, 272, 305, 306, 315, 33432};

// The budget covers all values copied from the source in one merge; the smaller limit below
// applies to each single value.
constexpr std::uint64_t kCopyBudget = 4 * 1024 * 1024;
constexpr std::uint64_t kMaxTiffValueSize = 1024 * 1024;
constexpr std::uint64_t kU32Limit = 0xFFFFFFFFull;

using Bytes = std::vector<std::uint8_t>;
using tiff::RawEntry;
using RangeReader = tiff::RangeSource;

// One Budget is passed through every read of a merge. Once good turns false it stays false and the
// merge is given up, whereas a value that is merely too large or unreadable is just left out.
struct Budget {
  bool good = true;
  std::uint64_t remaining = kCopyBudget;
};

struct TiffEntry;
using TiffDirectory = std::vector<TiffEntry>;

// For raw content value_type and count stay 0, because the 12 bytes already carry them. For a
// directory the writer puts LONG and 1 itself.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t value_type = 0;
  std::uint32_t count = 0;
  // Raw: the 12 bytes as they stand in the destination; Bytes: a value in the destination's order.
  std::variant<RawEntry, Bytes, TiffDirectory> content;
};

// A directory with at least one entry, whole, with its next pointer.
std::optional<tiff::Directory> read_tiff_ifd(const RangeReader& read, std::uint64_t offset, ByteOrder order) {
  // The extra 4-byte read past the last entry proves that the next pointer lies inside the file
  // too, so a directory cut off there is refused.
  auto ifd = tiff::read_directory(read, offset, order);
  if (!ifd || ifd->entries.empty() || !read(tiff::entry_offset(offset, ifd->entries.size()), 4)) return std::nullopt;
  return ifd;
}

std::uint16_t tag_of(const RawEntry& raw, ByteOrder order) { return tiff::view_entry(raw, order).tag; }

// Reverses each unit of the value when the two byte orders differ.
void swap_tiff_value(Bytes& value, std::uint16_t type, ByteOrder from, ByteOrder to) {
  if (from == to) return;
  std::size_t unit = 0;
  // The unit is the size of one number, not of one element: a rational (5 or 10) is two 4-byte
  // numbers, so it is swapped in fours. Byte, text and undefined types reach the default and keep
  // their order.
  switch (type) {
    case 3: case 8: unit = 2; break;
    case 4: case 9: case 11: case 13: case 5: case 10: unit = 4; break;
    case 12: unit = 8; break;
    default: return;
  }
  for (std::size_t i = 0; i < value.size(); i += unit)
    std::reverse(value.begin() + std::ptrdiff_t(i), value.begin() + std::ptrdiff_t(std::min(i + unit, value.size())));
}

struct Value {
  std::uint16_t type;
  std::uint32_t count;
  Bytes bytes;
};

// Gives the value's bytes still in the source's order, so callers swap them afterwards. Null means
// either that this value is unusable or that the budget has run out; budget.good tells the two
// apart.
std::optional<Value> read_tiff_value(const RangeReader& source, const RawEntry& entry, ByteOrder order,
                                     Budget& budget) {
  const auto view = tiff::view_entry(entry, order);
  const std::uint16_t type = view.type;
  const std::uint32_t count = view.count;
  const std::uint32_t unit = tiff::type_size(type);
  if (unit == 0) return std::nullopt;
  // Widened before multiplying, as a 32-bit count times the unit could wrap and slip under the
  // limit.
  const std::uint64_t size = std::uint64_t(count) * unit;
  if (size > kMaxTiffValueSize) return std::nullopt;
  if (!budget.good) return std::nullopt;
  if (budget.remaining < size) {
    budget.good = false;
    return std::nullopt;
  }
  // Charged before the read, so values that then fail to load still use up budget.
  budget.remaining -= size;
  if (size > 4) {
    auto bytes = source(view.field, std::size_t(size));
    if (!bytes) return std::nullopt;
    return Value{type, count, std::move(*bytes)};
  }
  // A value of at most 4 bytes sits in the entry itself, from byte 8: one SHORT takes bytes 8 and
  // 9.
  return Value{type, count, Bytes(entry.begin() + 8, entry.begin() + 8 + std::ptrdiff_t(size))};
}

// Copies a source directory into memory with its values already in the destination's byte order.
// The interoperability directory is followed only while nested is false, so recursion goes one
// level deep even if the pointers form a loop. Of entries with the same tag the first usable one
// is kept, and a directory left with nothing counts as absent.
std::optional<TiffDirectory> read_tiff_sub_ifd(const RangeReader& source, std::uint64_t offset, ByteOrder from,
                                               ByteOrder to, bool nested, Budget& budget) {
  auto ifd = read_tiff_ifd(source, offset, from);
  if (!ifd) return std::nullopt;
  TiffDirectory out;
  auto taken = [&](std::uint16_t tag) {
    return std::any_of(out.begin(), out.end(), [&](const TiffEntry& e) { return e.tag == tag; });
  };
  for (const auto& raw : ifd->entries) {
    if (!budget.good) return std::nullopt;
    const auto view = tiff::view_entry(raw, from);
    const std::uint16_t tag = view.tag;
    if (tag == tiff::kExifPointer || tag == tiff::kGpsPointer || taken(tag)) continue;
    if (tag == tiff::kInteropPointer) {
      if (nested) continue;
      if (auto sub = read_tiff_sub_ifd(source, view.field, from, to, true, budget))
        out.push_back({tag, tiff::kTypeLong, 1, std::move(*sub)});
      continue;
    }
    if (auto value = read_tiff_value(source, raw, from, budget)) {
      swap_tiff_value(value->bytes, value->type, from, to);
      out.push_back({tag, value->type, value->count, std::move(value->bytes)});
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Appends the directory (and its values) to `buf`, which will sit at file offset `base`.
std::optional<std::uint32_t> write_tiff_ifd(Bytes& buf, std::uint64_t base, TiffDirectory entries,
                                            std::uint32_t next, ByteOrder order) {
  // TIFF requires entries in ascending tag order, and sorting also brings equal tags together for
  // the check that follows.
  std::stable_sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i].tag == entries[i - 1].tag) return std::nullopt;
  auto absolute_end = [&] { return base + buf.size(); };
  // Evenness is judged by the position in the file, not in the buffer: with base 1001 and an empty
  // buffer one zero is added and the directory starts at 1002.
  auto pad_even = [&] {
    if (absolute_end() % 2) buf.push_back(0);
    return absolute_end() <= kU32Limit;
  };
  if (!pad_even()) return std::nullopt;
  const std::uint64_t dir_pos = buf.size();
  const auto dir_offset = std::uint32_t(absolute_end());
  // The whole directory is reserved first, 2 + 12 per entry + 4 bytes (42 for three entries), so
  // that values land behind it. Positions are kept as indexes because the buffer may move as it
  // grows.
  buf.resize(buf.size() + 2 + entries.size() * 12 + 4, 0);
  patch_u16(buf, dir_pos, std::uint16_t(entries.size()), order);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = dir_pos + 2 + i * 12;
    const auto& entry = entries[i];
    // Old entries can be copied byte for byte: the offsets in them point to data that does not
    // move.
    if (const auto* raw = std::get_if<RawEntry>(&entry.content)) {
      std::copy(raw->begin(), raw->end(), buf.begin() + std::ptrdiff_t(e));
      continue;
    }
    const bool directory = std::holds_alternative<TiffDirectory>(entry.content);
    patch_u16(buf, e, entry.tag, order);
    patch_u16(buf, e + 2, directory ? tiff::kTypeLong : entry.value_type, order);
    patch_u32(buf, e + 4, directory ? 1 : entry.count, order);
  }
  patch_u32(buf, dir_pos + 2 + entries.size() * 12, next, order);

  // Second pass: values go behind the directory and their file offsets are patched into the value
  // fields. With dir_pos 0, the field of entry 1 is at 2 + 12 + 8 = 22.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t field = dir_pos + 2 + i * 12 + 8;
    if (const auto* value = std::get_if<Bytes>(&entries[i].content)) {
      // Short values are stored in the field itself, from its first byte; the rest keeps the zeros
      // from the resize.
      if (value->size() <= 4) {
        std::copy(value->begin(), value->end(), buf.begin() + std::ptrdiff_t(field));
        continue;
      }
      if (!pad_even()) return std::nullopt;
      const std::uint64_t at = absolute_end();
      if (at + value->size() > kU32Limit) return std::nullopt;
      buf.insert(buf.end(), value->begin(), value->end());
      patch_u32(buf, field, std::uint32_t(at), order);
    } else if (auto* sub = std::get_if<TiffDirectory>(&entries[i].content)) {
      // A sub-directory is written by the same function behind everything so far, with no
      // successor. It can be moved out because entries was taken by value.
      auto offset = write_tiff_ifd(buf, base, std::move(*sub), 0, order);
      if (!offset) return std::nullopt;
      patch_u32(buf, field, *offset, order);
    }
  }
  if (absolute_end() > kU32Limit) return std::nullopt;
  return dir_offset;
}

// Writes everything or returns false: short writes continue where they stopped, interrupted ones
// are repeated, and a write of 0 bytes counts as failure so that the loop cannot spin.
bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += std::uint64_t(n);
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

// Collects the destination's own entries, then what is wanted from the source, builds the new
// directory in memory and only then writes. Every refusal before the first write_at leaves the
// file untouched.
bool rewrite_tiff_metadata(const std::filesystem::path& tiff, ByteSource& source) {
  auto opened = open_fd(tiff, O_RDWR);
  if (!opened) return false;
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::uint64_t length = std::uint64_t(st.st_size);

  // The destination's own reader: only ranges inside the length measured at opening.
  const RangeReader destination = [&](std::uint64_t offset, std::size_t size) -> std::optional<Bytes> {
    // Written as a subtraction so that a huge offset plus size cannot wrap round and pass.
    if (offset > length || size > length - offset) return std::nullopt;
    Bytes out(size);
    if (!read_exact_at(fd, offset, out.data(), size)) return std::nullopt;
    return out;
  };
  const RangeReader from_source = [&](std::uint64_t offset, std::size_t size) {
    return source.read_range(offset, size);
  };

  auto header = tiff::read_header(destination);
  if (!header) return false;
  const ByteOrder order = header->order;
  auto ifd0 = read_tiff_ifd(destination, header->first_directory, order);
  if (!ifd0) return false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> own_tags;
  for (const auto& raw : ifd0->entries) {
    const auto view = tiff::view_entry(raw, order);
    const std::uint16_t tag = view.tag;
    // A file that already has EXIF or GPS data is not merged into.
    if (tag == tiff::kExifPointer || tag == tiff::kGpsPointer) return false;
    if (tag == kTagWidth || tag == kTagLength) {
      // A SHORT fills only the first two bytes of the field. In a big-endian file, reading all
      // four would turn a width of 4000 into 4000 * 65536 = 262144000. Other types give 0, which
      // later means the size is unknown.
      const auto field = SpanReader(raw, order).u16_at(8);
      const std::uint32_t v = view.type == tiff::kTypeShort ? *field : view.type == tiff::kTypeLong ? view.field : 0;
      (tag == kTagWidth ? width : height) = v;
    }
    own_tags.push_back(tag);
  }

  auto source_header = tiff::read_header(from_source);
  if (!source_header) return false;
  const ByteOrder source_order = source_header->order;
  auto source_entries = read_tiff_ifd(from_source, source_header->first_directory, source_order);
  if (!source_entries) return false;

  Budget budget;
  TiffDirectory taken;
  auto has = [](const auto& list, std::uint16_t tag) { return std::find(list.begin(), list.end(), tag) != list.end(); };
  std::vector<std::uint16_t> taken_tags;
  for (const auto& raw : source_entries->entries) {
    const auto view = tiff::view_entry(raw, source_order);
    const std::uint16_t tag = view.tag;
    // The destination's own tags win over the source's, and the first of two equal source tags
    // wins. Without this write_tiff_ifd would refuse the list for its duplicates.
    if (has(own_tags, tag) || has(taken_tags, tag)) continue;
    if (tag == tiff::kExifPointer || tag == tiff::kGpsPointer) {
      auto sub = read_tiff_sub_ifd(from_source, view.field, source_order, order, false, budget);
      if (sub) {
        if (tag == tiff::kExifPointer) {
          for (auto& entry : *sub) {
            // The source's pixel dimensions may not match the finished picture, so they are
            // replaced with the width and height found in the destination. An unknown size leaves
            // the source's value in place.
            const std::uint32_t size = entry.tag == kTagPixelX ? width : entry.tag == kTagPixelY ? height : 0;
            if (size == 0) continue;
            Bytes value;
            SpanWriter(value, order).u32(size);
            entry = {entry.tag, tiff::kTypeLong, 1, std::move(value)};
          }
        }
        taken.push_back({tag, tiff::kTypeLong, 1, std::move(*sub)});
        taken_tags.push_back(tag);
      }
    } else if (has(kTextTags, tag)) {
      if (auto value = read_tiff_value(from_source, raw, source_order, budget)) {
        swap_tiff_value(value->bytes, value->type, source_order, order);
        taken.push_back({tag, value->type, value->count, std::move(value->bytes)});
        taken_tags.push_back(tag);
      }
    } else {
      continue;
    }
    // Also catches a budget that ran out on the last entry of a sub-directory, which
    // read_tiff_sub_ifd does not report itself.
    if (!budget.good) return false;
  }
  if (taken.empty()) return false;

  TiffDirectory entries;
  // The tag is read out of the raw bytes only for sorting; the writer copies those bytes
  // unchanged.
  for (const auto& raw : ifd0->entries) entries.push_back({tag_of(raw, order), 0, 0, raw});
  for (auto& entry : taken) entries.push_back(std::move(entry));
  if (length > kU32Limit) return false;
  Bytes buf;
  // The buffer will start at the old end of the file, so length is its base. Passing on the old
  // next pointer keeps any later pages reachable.
  auto new_ifd0 = write_tiff_ifd(buf, length, std::move(entries), ifd0->next, order);
  if (!new_ifd0 || length + buf.size() > kU32Limit) return false;

  Bytes pointer;
  SpanWriter(pointer, order).u32(*new_ifd0);
  // The order matters: the new block is written first and the 4-byte pointer at offset 4 last, so
  // until then the header still leads to the old directory.
  if (!write_at(fd, length, buf.data(), buf.size()) || !write_at(fd, 4, pointer.data(), pointer.size())) {
    if (::ftruncate(fd, off_t(length)) != 0) { /* nothing more can be done; the old header still stands */ }
    return false;
  }
  return true;
}

}  // namespace quorla

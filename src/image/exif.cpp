// EXIF reading is bounded (1000 entries a directory, 16 MiB a value, five directories, no
// recursion) so a hostile block costs little; writing lays directories out one after the other.
#include "image/exif.h"

#include <algorithm>
#include <cstring>

#include "formats/byte_order.h"
#include "image/tiff_tags.h"

namespace quorla {

namespace {

using tiff::kExifPointer;
using tiff::kGpsPointer;
using tiff::kInteropPointer;
using tiff::kTypeLong;
using tiff::kTypeShort;
constexpr std::uint16_t kThumbOffset = 513;
constexpr std::uint16_t kThumbLength = 514;

struct Reader {
  std::span<const std::uint8_t> b;
  bool le;
  std::uint16_t u16(std::uint64_t at) const { return load_u16(b.data() + at, le); }
  std::uint32_t u32(std::uint64_t at) const { return load_u32(b.data() + at, le); }
};

const ExifEntry* find_entry(const std::vector<ExifEntry>& entries, std::uint16_t tag) {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The first number of a SHORT (2 bytes) or LONG (4 bytes) entry, in the block's byte order.
std::optional<std::uint32_t> entry_number(const ExifEntry* e, bool le) {
  if (!e) return std::nullopt;
  Reader r{e->value, le};
  if (e->type == kTypeShort && e->value.size() >= 2) return r.u16(0);
  if (e->type == kTypeLong && e->value.size() >= 4) return r.u32(0);
  return std::nullopt;
}

std::optional<std::uint32_t> pointer_of(const std::vector<ExifEntry>& entries, std::uint16_t tag, bool le) {
  const ExifEntry* e = find_entry(entries, tag);
  if (!e || e->type != kTypeLong || e->value.size() < 4) return std::nullopt;
  return Reader{e->value, le}.u32(0);
}

std::vector<ExifEntry> without(std::vector<ExifEntry> entries, std::initializer_list<std::uint16_t> tags) {
  std::erase_if(entries, [&](const ExifEntry& e) { return std::find(tags.begin(), tags.end(), e.tag) != tags.end(); });
  return entries;
}

std::uint32_t out_of_line_size(const ExifEntry& e) {
  return e.value.size() <= 4 ? 0 : static_cast<std::uint32_t>((e.value.size() + 1) & ~std::size_t(1));
}

std::uint32_t ifd_size(const std::vector<ExifEntry>& entries, std::uint32_t added) {
  std::uint32_t size = 2 + 12 * static_cast<std::uint32_t>(entries.size() + added) + 4;
  for (const auto& e : entries) size += out_of_line_size(e);
  return size;
}

ExifEntry long_entry(std::uint16_t tag, std::uint32_t value, bool le) {
  ExifEntry e;
  e.tag = tag;
  e.type = kTypeLong;
  e.count = 1;
  append_u32(e.value, value, le);
  return e;
}

}  // namespace

std::uint32_t exif_type_size(std::uint16_t type) {
  static constexpr std::uint32_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

std::optional<ExifIfd> read_exif_ifd(std::span<const std::uint8_t> b, std::uint64_t offset, bool le) {
  const Reader r{b, le};
  const std::uint64_t size = b.size();
  if (offset + 2 > size) return std::nullopt;
  const std::uint32_t count = r.u16(offset);
  if (count > 1000) return std::nullopt;
  ExifIfd ifd;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = offset + 2 + 12ull * i;
    if (e + 8 > size) return std::nullopt;
    ExifEntry entry;
    entry.tag = r.u16(e);
    entry.type = r.u16(e + 2);
    entry.count = r.u32(e + 4);
    const std::uint32_t element = exif_type_size(entry.type);
    if (element == 0) continue;
    const std::uint64_t value_size = std::uint64_t(entry.count) * element;
    if (value_size > 16'777'216) continue;
    if (value_size <= 4) {
      if (e + 8 + value_size > size) continue;
      entry.value.assign(b.begin() + static_cast<std::ptrdiff_t>(e + 8), b.begin() + static_cast<std::ptrdiff_t>(e + 8 + value_size));
    } else {
      if (e + 12 > size) return std::nullopt;
      const std::uint64_t at = r.u32(e + 8);
      if (at + value_size > size) continue;
      entry.value.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + value_size));
    }
    if (find_entry(ifd.entries, entry.tag)) continue;
    ifd.entries.push_back(std::move(entry));
  }
  const std::uint64_t next_at = offset + 2 + 12ull * count;
  ifd.next = next_at + 4 <= size ? r.u32(next_at) : 0;
  return ifd;
}

std::optional<ExifData> parse_exif_block(std::span<const std::uint8_t> block, bool from_tiff) {
  std::span<const std::uint8_t> b = block;
  if (b.size() >= 6 && std::memcmp(b.data(), "Exif\0\0", 6) == 0) b = b.subspan(6);
  if (b.size() < 2) return std::nullopt;
  bool le;
  if (b[0] == 'I' && b[1] == 'I') le = true;
  else if (b[0] == 'M' && b[1] == 'M') le = false;
  else return std::nullopt;
  const Reader r{b, le};
  if (b.size() < 4 || r.u16(2) != 42 || b.size() < 8) return std::nullopt;
  auto ifd0 = read_exif_ifd(b, r.u32(4), le);
  if (!ifd0) return std::nullopt;

  ExifData data;
  data.little_endian = le;
  if (auto at = pointer_of(ifd0->entries, kExifPointer, le)) {
    if (auto exif = read_exif_ifd(b, *at, le)) {
      if (auto iat = pointer_of(exif->entries, kInteropPointer, le))
        if (auto interop = read_exif_ifd(b, *iat, le)) data.interop = std::move(interop->entries);
      data.exif = without(std::move(exif->entries), {kExifPointer, kGpsPointer, kInteropPointer});
    }
  }
  if (auto at = pointer_of(ifd0->entries, kGpsPointer, le))
    if (auto gps = read_exif_ifd(b, *at, le)) data.gps = std::move(gps->entries);
  if (!from_tiff && ifd0->next != 0) {
    if (auto ifd1 = read_exif_ifd(b, ifd0->next, le)) {
      const auto offset = entry_number(find_entry(ifd1->entries, kThumbOffset), le);
      const auto length = entry_number(find_entry(ifd1->entries, kThumbLength), le);
      if (offset && length && std::uint64_t(*offset) + *length <= b.size())
        data.thumbnail = std::vector<std::uint8_t>(b.begin() + *offset, b.begin() + *offset + *length);
      data.ifd1 = without(std::move(ifd1->entries), {kThumbOffset, kThumbLength});
    }
  }
  data.ifd0 = without(std::move(ifd0->entries), {kExifPointer, kGpsPointer});
  if (from_tiff) {
    data.ifd0 = without(std::move(data.ifd0), {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296,
                                               317, 320, 322, 323, 324, 325, 330, 338, 339, 513, 514, 700, 33723, 34675});
  }
  return data;
}

void write_exif_ifd(bool le, std::vector<std::uint8_t>& out, const std::vector<ExifEntry>& entries, std::uint32_t next) {
  std::vector<ExifEntry> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
  const std::uint32_t start = static_cast<std::uint32_t>(out.size());
  std::uint32_t extra = start + 2 + 12 * static_cast<std::uint32_t>(sorted.size()) + 4;
  append_u16(out, static_cast<std::uint16_t>(sorted.size()), le);
  for (const auto& e : sorted) {
    append_u16(out, e.tag, le);
    append_u16(out, e.type, le);
    append_u32(out, e.count, le);
    if (e.value.size() <= 4) {
      out.insert(out.end(), e.value.begin(), e.value.end());
      out.insert(out.end(), 4 - e.value.size(), 0);
    } else {
      append_u32(out, extra, le);
      extra += out_of_line_size(e);
    }
  }
  append_u32(out, next, le);
  for (const auto& e : sorted) {
    if (e.value.size() <= 4) continue;
    out.insert(out.end(), e.value.begin(), e.value.end());
    if (e.value.size() % 2) out.push_back(0);
  }
}

std::vector<std::uint8_t> write_exif_block(const ExifData& data, bool with_thumbnail) {
  const bool le = data.little_endian;
  const bool write_exif = !data.exif.empty() || !data.interop.empty();
  const bool write_interop = !data.interop.empty();
  const bool write_gps = !data.gps.empty();
  const bool write_ifd1 = with_thumbnail && data.thumbnail.has_value();

  const std::uint32_t ifd0_at = 8;
  std::uint32_t pos = ifd0_at + ifd_size(data.ifd0, (write_exif ? 1 : 0) + (write_gps ? 1 : 0));
  const std::uint32_t exif_at = pos;
  if (write_exif) pos += ifd_size(data.exif, write_interop ? 1 : 0);
  const std::uint32_t interop_at = pos;
  if (write_interop) pos += ifd_size(data.interop, 0);
  const std::uint32_t gps_at = pos;
  if (write_gps) pos += ifd_size(data.gps, 0);
  const std::uint32_t ifd1_at = pos;
  if (write_ifd1) pos += ifd_size(data.ifd1, 2);
  const std::uint32_t thumb_at = pos;

  std::vector<std::uint8_t> out;
  out.reserve(pos + (write_ifd1 ? data.thumbnail->size() : 0));
  if (le) out.insert(out.end(), {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00});
  else out.insert(out.end(), {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08});

  auto ifd0 = data.ifd0;
  if (write_exif) ifd0.push_back(long_entry(kExifPointer, exif_at, le));
  if (write_gps) ifd0.push_back(long_entry(kGpsPointer, gps_at, le));
  write_exif_ifd(le, out, ifd0, write_ifd1 ? ifd1_at : 0);
  if (write_exif) {
    auto exif = data.exif;
    if (write_interop) exif.push_back(long_entry(kInteropPointer, interop_at, le));
    write_exif_ifd(le, out, exif, 0);
  }
  if (write_interop) write_exif_ifd(le, out, data.interop, 0);
  if (write_gps) write_exif_ifd(le, out, data.gps, 0);
  if (write_ifd1) {
    auto ifd1 = data.ifd1;
    ifd1.push_back(long_entry(kThumbOffset, thumb_at, le));
    ifd1.push_back(long_entry(kThumbLength, static_cast<std::uint32_t>(data.thumbnail->size()), le));
    write_exif_ifd(le, out, ifd1, 0);
    out.insert(out.end(), data.thumbnail->begin(), data.thumbnail->end());
  }
  return out;
}

std::vector<std::uint8_t> orientation_tiff_block(std::uint16_t v) {
  return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
          0x00, 0x01, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

void exif_app1_writer(std::uint16_t orientation, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0x00, 0x00});
  const auto block = orientation_tiff_block(orientation);
  out.insert(out.end(), block.begin(), block.end());
}

}  // namespace quorla

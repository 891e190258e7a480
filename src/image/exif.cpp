// EXIF reading is bounded (1000 entries a directory, 16 MiB a value, five directories, no
// recursion) so a hostile block costs little; writing lays directories out one after the other.
#include "image/exif.h"

#include <algorithm>
#include <cstring>

#include "formats/span_reader.h"
#include "formats/tiff.h"

namespace quorla {

namespace {

using tiff::kExifPointer;
using tiff::kGpsPointer;
using tiff::kInteropPointer;
using tiff::kTypeLong;
using tiff::kTypeShort;
// The two IFD1 entries that locate the thumbnail bytes. Reading takes them out of the list and
// writing makes them anew, because the thumbnail's position differs in the rebuilt block.
constexpr std::uint16_t kThumbOffset = 513;
constexpr std::uint16_t kThumbLength = 514;

constexpr std::uint64_t kMaxValueSize = 16'777'216;

ByteOrder order_of(bool le) { return le ? ByteOrder::little : ByteOrder::big; }

// The first match wins. The pointer refers into the vector, so it is good only until that vector
// is changed or moved from.
const ExifEntry* find_entry(const std::vector<ExifEntry>& entries, std::uint16_t tag) {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The first number of a SHORT (2 bytes) or LONG (4 bytes) entry, in the block's byte order.
std::optional<std::uint32_t> entry_number(const ExifEntry* e, bool le) {
  // Accepting null lets callers pass the result of find_entry straight in.
  if (!e) return std::nullopt;
  SpanReader r(e->value, order_of(le));
  if (e->type == kTypeShort) return r.u16();
  if (e->type == kTypeLong) return r.u32();
  return std::nullopt;
}

// Directory offsets are taken from LONG entries alone; entry_number also accepts SHORT, which the
// thumbnail fields may use.
std::optional<std::uint32_t> pointer_of(const std::vector<ExifEntry>& entries, std::uint16_t tag, bool le) {
  const ExifEntry* e = find_entry(entries, tag);
  if (!e || e->type != kTypeLong) return std::nullopt;
  return SpanReader(e->value, order_of(le)).u32();
}

// Taken by value so that callers can move a list in and get the filtered list back without a copy;
// the remaining entries keep their order.
std::vector<ExifEntry> without(std::vector<ExifEntry> entries, std::initializer_list<std::uint16_t> tags) {
  std::erase_if(entries, [&](const ExifEntry& e) { return std::find(tags.begin(), tags.end(), e.tag) != tags.end(); });
  return entries;
}

// Bytes a value takes behind the table: none up to 4, since those sit in the entry itself, else
// the size rounded up to even (5 gives 6, 8 stays 8). The padding in write_exif_ifd must follow
// the same rule.
std::uint32_t out_of_line_size(const ExifEntry& e) {
  return e.value.size() <= 4 ? 0 : static_cast<std::uint32_t>((e.value.size() + 1) & ~std::size_t(1));
}

// `added` counts the LONG entries the writer appends later; they fit in the table and need no
// outside space. One stored entry with a 5-byte value and one added: 2 + 24 + 4 + 6 = 36.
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
  SpanWriter(e.value, order_of(le)).u32(value);
  return e;
}

}  // namespace

// Types above 12 answer 0 before the lookup, so BigTIFF's 16 to 18 count as unknown here.
std::uint32_t exif_type_size(std::uint16_t type) { return type <= 12 ? tiff::type_size(type) : 0; }

std::optional<ExifIfd> read_exif_ifd(std::span<const std::uint8_t> b, std::uint64_t offset, bool le) {
  const ByteOrder order = order_of(le);
  const SpanReader bytes(b, order);
  // With keep_whole a table cut off by the end of the block still yields its complete entries, so
  // the list can be shorter than the declared count; the check after the loop deals with that.
  auto dir = tiff::read_directory(tiff::span_source(b), offset, order, 1000, tiff::Truncated::keep_whole);
  if (!dir) return std::nullopt;
  ExifIfd ifd;
  for (std::size_t i = 0; i < dir->entries.size(); ++i) {
    const auto& raw = dir->entries[i];
    const auto view = tiff::view_entry(raw, order);
    if (exif_type_size(view.type) == 0) continue;
    // The entry's own position is passed along because a short value lies inside the entry, and
    // its place must also be counted from the start of the block.
    auto place = tiff::value_place(raw, tiff::entry_offset(offset, i), order, kMaxValueSize);
    if (!place) continue;
    // A value that reaches outside the block costs only its own entry, not the directory.
    auto value = bytes.bytes_at(place->offset, place->size);
    if (!value) continue;
    // The first readable entry of a tag wins. A duplicate is dropped only when an earlier one was
    // kept, so it can still stand in for one that was skipped above.
    if (find_entry(ifd.entries, view.tag)) continue;
    ExifEntry entry;
    entry.tag = view.tag;
    entry.type = view.type;
    entry.count = view.count;
    entry.value.assign(value->begin(), value->end());
    ifd.entries.push_back(std::move(entry));
  }
  ifd.next = dir->next;
  // A table that runs past the block: only its last entry may be cut, and only inside its value
  // field; then a value of up to four bytes that still fits is kept, anything else dropped, and a
  // value stored elsewhere (whose offset is cut) refuses the directory.
  const std::size_t declared = *bytes.u16_at(offset);
  if (dir->entries.size() < declared) {
    const std::uint64_t at = tiff::entry_offset(offset, dir->entries.size());
    // Tag, type and count take the first 8 bytes of an entry, so these must be present. With 3
    // entries declared at offset 8 and 2 read, the cut one starts at 8 + 2 + 24 = 34 and the block
    // needs at least 42 bytes.
    if (dir->entries.size() + 1 < declared || at + 8 > b.size()) return std::nullopt;
    const std::uint16_t tag = *bytes.u16_at(at), type = *bytes.u16_at(at + 2);
    const std::uint32_t count = *bytes.u32_at(at + 4);
    const std::uint64_t size = std::uint64_t(count) * exif_type_size(type);
    if (exif_type_size(type) != 0 && size <= kMaxValueSize) {
      if (size > 4) return std::nullopt;
      // One SHORT needs only 2 bytes of the value field, so a block that ends right after them
      // still gives the entry.
      if (at + 8 + size <= b.size() && !find_entry(ifd.entries, tag)) {
        auto value = bytes.bytes_at(at + 8, size);
        ifd.entries.push_back({std::vector<std::uint8_t>(value->begin(), value->end()), count, tag, type});
      }
    }
  }
  return ifd;
}

// Only an unreadable header or IFD0 refuses the block; any other directory that fails leaves its
// list empty. Offsets count from the TIFF header, hence the prefix is cut off first.
std::optional<ExifData> parse_exif_block(std::span<const std::uint8_t> block, bool from_tiff) {
  const std::span<const std::uint8_t> b = without_exif_prefix(block);
  auto header = tiff::read_header(b);
  if (!header) return std::nullopt;
  const bool le = header->order == ByteOrder::little;
  auto ifd0 = read_exif_ifd(b, header->first_directory, le);
  if (!ifd0) return std::nullopt;

  ExifData data;
  data.little_endian = le;
  if (auto at = pointer_of(ifd0->entries, kExifPointer, le)) {
    if (auto exif = read_exif_ifd(b, *at, le)) {
      // The interop pointer lives in the EXIF directory and has to be followed before that list is
      // moved from below.
      if (auto iat = pointer_of(exif->entries, kInteropPointer, le))
        if (auto interop = read_exif_ifd(b, *iat, le)) data.interop = std::move(interop->entries);
      // Pointers hold positions in the old block. They are dropped here, and write_exif_block adds
      // new ones.
      data.exif = without(std::move(exif->entries), {kExifPointer, kGpsPointer, kInteropPointer});
    }
  }
  if (auto at = pointer_of(ifd0->entries, kGpsPointer, le))
    if (auto gps = read_exif_ifd(b, *at, le)) data.gps = std::move(gps->entries);
  // In a whole TIFF file the next directory is commonly another page rather than a thumbnail.
  if (!from_tiff && ifd0->next != 0) {
    if (auto ifd1 = read_exif_ifd(b, ifd0->next, le)) {
      const auto offset = entry_number(find_entry(ifd1->entries, kThumbOffset), le);
      const auto length = entry_number(find_entry(ifd1->entries, kThumbLength), le);
      // Added in 64 bits, since in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass the test.
      if (offset && length && std::uint64_t(*offset) + *length <= b.size())
        data.thumbnail = std::vector<std::uint8_t>(b.begin() + *offset, b.begin() + *offset + *length);
      data.ifd1 = without(std::move(ifd1->entries), {kThumbOffset, kThumbLength});
    }
  }
  data.ifd0 = without(std::move(ifd0->entries), {kExifPointer, kGpsPointer});
  // Only IFD0 is filtered; the EXIF, GPS and interop lists are kept as they were read.
  if (from_tiff) {
    data.ifd0 = without(std::move(data.ifd0), {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296,
                                               317, 320, 322, 323, 324, 325, 330, 338, 339, 513, 514, 700, 33723, 34675});
  }
  return data;
}

// Goes by IFD0's next offset alone and does not read the directory it names; a block with no
// readable header or IFD0 answers false.
bool has_thumbnail_directory(std::span<const std::uint8_t> block) {
  const std::span<const std::uint8_t> b = without_exif_prefix(block);
  auto header = tiff::read_header(b);
  if (!header) return false;
  auto ifd0 = read_exif_ifd(b, header->first_directory, header->order == ByteOrder::little);
  return ifd0 && ifd0->next != 0;
}

// Two passes over one sorted list: first the table with the offsets its long values will have,
// then those values. Both passes must use the same order and the same 4-byte limit, or the offsets
// point at the wrong bytes.
void write_exif_ifd(bool le, std::vector<std::uint8_t>& out, const std::vector<ExifEntry>& entries, std::uint32_t next) {
  std::vector<ExifEntry> sorted = entries;
  // TIFF wants ascending tags, while callers append pointer entries at the end of their lists.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
  const std::uint32_t start = static_cast<std::uint32_t>(out.size());
  // Where the first long value lands, right behind the table: two entries written at 8 give 8 + 2
  // + 24 + 4 = 38.
  std::uint32_t extra = start + 2 + 12 * static_cast<std::uint32_t>(sorted.size()) + 4;
  SpanWriter w(out, order_of(le));
  w.u16(static_cast<std::uint16_t>(sorted.size()));
  for (const auto& e : sorted) {
    w.u16(e.tag);
    w.u16(e.type);
    w.u32(e.count);
    if (e.value.size() <= 4) {
      // Short values are left-aligned in the field in both byte orders, so a SHORT is its 2 bytes
      // and then 2 zeros.
      w.bytes(e.value);
      w.zeros(4 - e.value.size());
    } else {
      w.u32(extra);
      extra += out_of_line_size(e);
    }
  }
  w.u32(next);
  for (const auto& e : sorted) {
    if (e.value.size() <= 4) continue;
    w.bytes(e.value);
    if (e.value.size() % 2) w.u8(0);
  }
}

// Positions are all worked out first, because IFD0 is written first yet points forward. The order
// IFD0, EXIF, interop, GPS, IFD1, thumbnail and the `added` counts must match the writing half
// below exactly.
std::vector<std::uint8_t> write_exif_block(const ExifData& data, bool with_thumbnail) {
  const bool le = data.little_endian;
  // Interop is reached only through the EXIF directory, so that one is written, even without
  // entries of its own, whenever interop has some.
  const bool write_exif = !data.exif.empty() || !data.interop.empty();
  const bool write_interop = !data.interop.empty();
  const bool write_gps = !data.gps.empty();
  const bool write_ifd1 = with_thumbnail && data.thumbnail.has_value();

  const std::uint32_t ifd0_at = 8;
  std::uint32_t pos = ifd0_at + ifd_size(data.ifd0, (write_exif ? 1 : 0) + (write_gps ? 1 : 0));
  // When a directory is not written its position equals that of the next one and goes unused.
  const std::uint32_t exif_at = pos;
  if (write_exif) pos += ifd_size(data.exif, write_interop ? 1 : 0);
  const std::uint32_t interop_at = pos;
  if (write_interop) pos += ifd_size(data.interop, 0);
  const std::uint32_t gps_at = pos;
  if (write_gps) pos += ifd_size(data.gps, 0);
  const std::uint32_t ifd1_at = pos;
  // The 2 stands for the thumbnail's offset and length entries appended below.
  if (write_ifd1) pos += ifd_size(data.ifd1, 2);
  const std::uint32_t thumb_at = pos;

  std::vector<std::uint8_t> out;
  out.reserve(pos + (write_ifd1 ? data.thumbnail->size() : 0));
  // The header's last four bytes are IFD0's offset and must agree with ifd0_at.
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
  // The value goes in low byte first to suit the II header: 6 becomes 06 00, two zeros fill the
  // field, and the last four say that no directory follows.
  return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
          0x00, 0x01, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::span<const std::uint8_t> without_exif_prefix(std::span<const std::uint8_t> block) {
  // The size test has to come first, as std::equal reads six bytes of the block.
  if (block.size() >= kExifPrefix.size() && std::equal(kExifPrefix.begin(), kExifPrefix.end(), block.begin()))
    return block.subspan(kExifPrefix.size());
  return block;
}

bool has_exif_prefix(std::span<const std::uint8_t> block) { return without_exif_prefix(block).size() != block.size(); }

void exif_app1_writer(std::uint16_t orientation, std::vector<std::uint8_t>& out) {
  // The segment length is big-endian and counts itself but not the marker: 2 + 6 + 26 = 34 = 0x22.
  out.insert(out.end(), {0xFF, 0xE1, 0x00, 0x22});
  out.insert(out.end(), kExifPrefix.begin(), kExifPrefix.end());
  const auto block = orientation_tiff_block(orientation);
  out.insert(out.end(), block.begin(), block.end());
}

}  // namespace quorla

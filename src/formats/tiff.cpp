/*
 * Reads the header of a TIFF block, then directories of raw entries, and works out where an
 * entry's value stands. The byte order found by read_header has to be passed to read_directory,
 * view_entry and value_place, because entries are kept as the file's own bytes. File access goes
 * through a RangeSource, whose empty answer means the bytes are not there. Following
 * Directory::next from one directory to another is left to the caller.
 */
#include "formats/tiff.h"

#include <algorithm>

namespace quorla::tiff {

std::uint32_t type_size(std::uint16_t type) {
  static constexpr std::uint32_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type >= 1 && type <= 13 ? kSizes[type] : 0;
}

RangeSource span_source(std::span<const std::uint8_t> bytes) {
  return [bytes](std::uint64_t offset, std::size_t length) -> std::optional<std::vector<std::uint8_t>> {
    auto part = SpanReader(bytes).bytes_at(offset, length);
    if (!part) return std::nullopt;
    return std::vector<std::uint8_t>(part->begin(), part->end());
  };
}

std::optional<Header> read_header(std::span<const std::uint8_t> bytes) {
  SpanReader r(bytes);
  auto mark = r.bytes(2);
  if (!mark) return std::nullopt;
  if ((*mark)[0] == 'I' && (*mark)[1] == 'I') r.set_order(ByteOrder::little);
  else if ((*mark)[0] == 'M' && (*mark)[1] == 'M') r.set_order(ByteOrder::big);
  else return std::nullopt;
  auto magic = r.u16();
  auto first = r.u32();
  // A missing magic number compares unequal to 42, so input cut short after the byte order mark is
  // refused here as well.
  if (magic != 42 || !first) return std::nullopt;
  return Header{r.order(), *first};
}

std::optional<Header> read_header(const RangeSource& read) {
  auto bytes = read(0, 8);
  if (!bytes) return std::nullopt;
  return read_header(std::span<const std::uint8_t>(*bytes));
}

EntryView view_entry(const RawEntry& entry, ByteOrder order) {
  SpanReader r(entry, order);
  EntryView v;
  // Two, two, four and four bytes make up the 12 of a RawEntry, so none of these reads can come
  // back empty.
  v.tag = *r.u16();
  v.type = *r.u16();
  v.count = *r.u32();
  v.field = *r.u32();
  return v;
}

std::optional<Directory> read_directory(const RangeSource& read, std::uint64_t offset, ByteOrder order,
                                        std::uint16_t max_entries, Truncated truncated) {
  auto count_bytes = read(offset, 2);
  if (!count_bytes) return std::nullopt;
  const std::uint16_t count = *SpanReader(*count_bytes, order).u16();
  if (count > max_entries) return std::nullopt;
  Directory dir;
  dir.offset = offset;
  auto body = read(offset + 2, std::size_t(count) * 12);
  std::size_t whole = count;
  if (!body) {
    if (truncated == Truncated::refuse) return std::nullopt;
    // As many whole entries as the source holds: read them one by one.
    whole = 0;
    body.emplace();
    while (whole < count) {
      auto entry = read(entry_offset(offset, whole), 12);
      if (!entry) break;
      body->insert(body->end(), entry->begin(), entry->end());
      ++whole;
    }
  }
  dir.entries.resize(whole);
  for (std::size_t i = 0; i < whole; ++i) std::copy_n(body->begin() + std::ptrdiff_t(i * 12), 12, dir.entries[i].begin());
  // The link stands after the last entry: with three entries at offset 8 it is at 8 + 2 + 36 = 46.
  // A failed read leaves it 0.
  if (whole == count) {
    if (auto next = read(entry_offset(offset, count), 4)) dir.next = *SpanReader(*next, order).u32();
  }
  return dir;
}

std::optional<ValuePlace> value_place(const RawEntry& entry, std::uint64_t entry_at, ByteOrder order,
                                      std::uint64_t max_size) {
  const EntryView v = view_entry(entry, order);
  const std::uint32_t unit = type_size(v.type);
  if (unit == 0) return std::nullopt;
  // Widened first, since a large count times 8 would wrap in 32 bits and pass the max_size test.
  const std::uint64_t size = std::uint64_t(v.count) * unit;
  if (size > max_size) return std::nullopt;
  if (size <= 4) return ValuePlace{entry_at + 8, size, true};
  return ValuePlace{v.field, size, false};
}

}  // namespace quorla::tiff

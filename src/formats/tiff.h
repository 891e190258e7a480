// The TIFF structure that EXIF blocks, the orientation inside JPEG and HEIF files, and whole TIFF
// files share: a header naming the byte order and the first directory, directories of 12-byte
// entries, and values that sit in an entry or at an offset it gives. One walker for all of them:
// every read is bounded by its source, counts are checked before anything is allocated for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "formats/span_reader.h"

namespace quorla::tiff {

// Tags of the first directory that point to the EXIF, GPS and interoperability directories.
constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;
constexpr std::uint16_t kInteropPointer = 40965;
constexpr std::uint16_t kOrientation = 274;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

// The size of one element of a field type (1 to 13, 13 being a directory offset); 0 for others.
std::uint32_t type_size(std::uint16_t type);

// Gives exactly `length` bytes at `offset`, or nothing.
using RangeSource = std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t offset, std::size_t length)>;
// A source over bytes in memory; it borrows them.
RangeSource span_source(std::span<const std::uint8_t> bytes);

struct Header {
  ByteOrder order = ByteOrder::little;
  std::uint32_t first_directory = 0;
};
// "II" or "MM", then 42 in that order, then the first directory's offset.
std::optional<Header> read_header(const RangeSource& read);
std::optional<Header> read_header(std::span<const std::uint8_t> bytes);

// One entry as it stands in the file: tag, type, count and the 4-byte field (the value when it
// fits, else its offset), all in the file's byte order.
using RawEntry = std::array<std::uint8_t, 12>;

struct EntryView {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t field = 0;  // the last four bytes read as one number: the value's offset
};
EntryView view_entry(const RawEntry& entry, ByteOrder order);

struct Directory {
  std::vector<RawEntry> entries;
  std::uint64_t offset = 0;  // where the directory starts
  std::uint32_t next = 0;    // the next directory's offset; 0 for none, or when it lies past the end
};

// How a directory that runs past the end of its source is taken.
enum class Truncated : std::uint8_t {
  refuse,      // nothing
  keep_whole,  // the entries that are whole, next 0
};

// The directory at `offset`; more than `max_entries` entries is refused.
std::optional<Directory> read_directory(const RangeSource& read, std::uint64_t offset, ByteOrder order,
                                        std::uint16_t max_entries = 1000, Truncated truncated = Truncated::refuse);

// Where an entry's value stands: inside the entry (at `entry_at` + 8) when it fits in four bytes,
// else at the entry's offset. Nothing for an unknown type or a value over `max_size`.
struct ValuePlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool inline_value = false;
};
std::optional<ValuePlace> value_place(const RawEntry& entry, std::uint64_t entry_at, ByteOrder order,
                                      std::uint64_t max_size);

// The file offset of entry `index` of a directory at `directory_offset`.
inline std::uint64_t entry_offset(std::uint64_t directory_offset, std::size_t index) {
  return directory_offset + 2 + 12ull * index;
}

}  // namespace quorla::tiff

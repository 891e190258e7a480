// A small zip writer over any byte writer: entries in the order given, stored or deflated (zlib),
// each with its own DOS time, no extra field except zip64 when asked or needed. An entry given
// whole gets its sizes and CRC in the local header; a streamed one gets a data descriptor after its
// data. The central directory and end records (zip64 ones when needed) are written by finish().
// Deflate runs on several threads, pieces of many entries at once within a fixed budget of bytes in
// flight (core/budgets.h); the bytes reach the byte writer in the order given. Every call copies what
// it still needs, so the caller's bytes are free once it returns. A failure of the byte writer may
// come back from a later call, from finish() at the latest, and every call after it returns it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/byte_io.h"

namespace quorla {

enum class ZipMethod : std::uint16_t { stored = 0, deflate = 8 };

struct ZipEntryOptions {
  ZipMethod method = ZipMethod::deflate;
  int level = 6;                 // deflate level (zlib's default)
  std::uint32_t dos_time = 0;    // DOS date in the high 16 bits, time in the low 16
  bool zip64 = false;            // large-file fields from the start (streamed entries of unknown size)
  // Made by Unix, with the modes 0644 (files) and 0755 (folders): unzip then takes a UTF-8 name as
  // it is, where it reads an entry made by MS-DOS as a name in a DOS code page. Archives a user
  // unpacks set it; packages (DOCX, EPUB, ...) keep the plain MS-DOS entry.
  bool unix_modes = false;
};

class ZipWriter {
 public:
  explicit ZipWriter(ByteWriter& out);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A folder entry ("name/"), stored and empty.
  Status add_folder(std::string_view name, const ZipEntryOptions& options);
  // A whole entry: sizes and CRC in the local header, no data descriptor.
  Status add_whole(std::string_view name, std::span<const std::uint8_t> bytes, const ZipEntryOptions& options);
  // A streamed entry: start, write any number of times, end (also ended by the next start or finish).
  Status start_entry(std::string_view name, const ZipEntryOptions& options);
  Status write(std::span<const std::uint8_t> bytes);
  Status end_entry();
  // The central directory and end records.
  Status finish();

  // Uncompressed bytes written into the current streamed entry so far.
  std::uint64_t entry_bytes() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A DOS date and time (date in the high 16 bits) of a moment in UTC, as package entries carry it;
// years are clamped to 1980..2107.
std::uint32_t dos_time_utc(std::int64_t unix_seconds);
std::uint32_t zip_time_utc_now();

// Adapts the current streamed entry of a zip writer as a byte writer.
class ZipEntryWriter : public ByteWriter {
 public:
  explicit ZipEntryWriter(ZipWriter& zip) : zip_(zip) {}
  Status write(std::span<const std::uint8_t> bytes) override { return zip_.write(bytes); }

 private:
  ZipWriter& zip_;
};

}  // namespace quorla

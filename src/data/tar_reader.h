// A tar reader over a byte stream: ustar, GNU (long names, base-256 numbers) and pax extended
// headers are applied; every other entry, whatever its type, is handed on with its type flag so the
// caller decides. Untrusted bytes: long names and extended headers are bounded (1 MiB), sizes
// never decide an allocation, and data the caller leaves unread is skipped through a small buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/byte_io.h"

namespace quorla {

struct TarEntryHeader {
  char type = '0';                    // the header's type flag ('\0' and '0' are files)
  std::string path;                   // pax path, else GNU long name, else ustar prefix/name (bytes)
  std::uint64_t size = 0;             // the data's length (pax size when given)
  std::optional<std::int64_t> mtime;  // the header's time when it parses
};

// Whether 512 bytes are a tar header: "ustar" at 257, or a checksum that adds up.
bool is_tar_header_block(const std::uint8_t* block, std::size_t size);

class TarReader {
 public:
  explicit TarReader(ByteReader& source) : source_(source), data_(*this) {}
  // The next entry, or false at the end of the archive. Skips what is left of the entry before.
  Result<bool> next(TarEntryHeader& header);
  // The current entry's data, ending after its size.
  ByteReader& data() { return data_; }

 private:
  class DataReader : public ByteReader {
   public:
    explicit DataReader(TarReader& r) : r_(r) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override;

   private:
    TarReader& r_;
  };
  Status skip(std::uint64_t n);
  Result<std::string> read_small(std::uint64_t size);

  ByteReader& source_;
  DataReader data_;
  std::uint64_t remaining_ = 0;  // data of the current entry not yet read
  std::uint64_t padding_ = 0;    // zero bytes after it up to the next block
};

}  // namespace quorla

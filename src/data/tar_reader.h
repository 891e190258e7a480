// A tar reader over a byte stream: ustar, GNU (long names, base-256 numbers) and pax extended
// headers are applied; every other entry, whatever its type, is handed on with its type flag so the
// caller decides. Sparse files (the old GNU 'S' form with its extension blocks, and the pax forms
// 0.0, 0.1 and 1.0) come under their real name and size, their holes read as zeros. Untrusted
// bytes: long names and extended headers are bounded (1 MiB), a sparse map by kTarSparseMaxRegions
// and by the checks that its regions rise, never overlap and stay inside the real size; sizes never
// decide an allocation, and data the caller leaves unread is skipped through a small buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/byte_io.h"

namespace quorla {

struct TarEntryHeader {
  char type = '0';                    // the header's type flag ('\0' and '0' are files)
  std::string path;                   // pax path, else GNU long name, else ustar prefix/name (bytes)
  std::uint64_t size = 0;             // the data's length (pax size when given)
  std::optional<std::int64_t> mtime;  // the header's time when it parses
  bool sparse = false;                // a sparse file: `size` is its real size, mostly holes maybe
  // An old writer's folder: an entry of the file type whose name ends in "/". Its size may or may
  // not be backed by data: the next header is looked for right after this one first.
  bool old_folder = false;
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
  struct Region {
    std::uint64_t offset = 0, length = 0;
  };
  Status skip(std::uint64_t n);
  // Skips up to n bytes of padding; false when the file ends first.
  Result<bool> skip_padding(std::uint64_t n);
  Result<std::string> read_small(std::uint64_t size);
  Status read_old_gnu_map(const std::uint8_t* header);
  Status read_map_in_data();
  Status check_map(std::uint64_t stored_size);
  Result<std::size_t> read_stored(std::span<std::uint8_t> out);
  Result<std::size_t> read_sparse(std::span<std::uint8_t> out);
  // Passes over an old folder's data unless a header (or the archive's end) stands where it would start.
  Status skip_old_folder_data();

  ByteReader& source_;
  DataReader data_;
  std::uint64_t remaining_ = 0;  // stored data of the current entry not yet read
  std::uint64_t padding_ = 0;    // zero bytes after it up to the next block
  bool old_folder_ = false;      // the current entry is an old folder whose data may be missing
  // A block read ahead that turned out to be the next header.
  std::array<std::uint8_t, 512> ahead_{};
  std::size_t ahead_size_ = 0;
  bool have_ahead_ = false;
  // A sparse entry: its data regions in order, the real size, and the position reached in it.
  bool sparse_ = false;
  std::vector<Region> map_;
  std::uint64_t real_size_ = 0, position_ = 0;
  std::size_t region_ = 0;
};

}  // namespace quorla

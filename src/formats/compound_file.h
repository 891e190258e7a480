// The compound file (OLE2 structured storage) that holds xls workbooks and encrypted Office
// packages: its header, its sector tables and directory, and its streams by name. Untrusted bytes:
// a chain that leaves its table or comes back to a sector it visited is broken (the whole file
// refused, never read in part), no stream grows past what the file holds, and no count read from the file decides an allocation. A file whose last sector is
// cut short (its size not a multiple of the sector size, as some writers leave it) reads as if that
// sector were padded with zeros, as other readers of the format read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

// The eight bytes a compound file begins with.
inline constexpr std::uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
bool has_compound_file_signature(std::span<const std::uint8_t> head);

class CompoundFile {
 public:
  struct Entry {
    std::string name;  // ASCII letters kept, others as '?'
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  // Over the bytes of a whole file.
  static Result<CompoundFile> open(std::vector<std::uint8_t> bytes);
  // Over a file on disk: only the header, the sector tables and the directory are read here; a
  // stream's bytes when it is read.
  static Result<CompoundFile> open_file(const std::filesystem::path& path);

  CompoundFile(CompoundFile&&) noexcept;
  CompoundFile& operator=(CompoundFile&&) noexcept;
  ~CompoundFile();

  // The stream with this name (ASCII case ignored); none when absent.
  const Entry* find_stream(std::string_view name) const;
  // The stream's bytes, at most its first `most`.
  Result<std::vector<std::uint8_t>> read(const Entry& entry, std::uint64_t most = UINT64_MAX) const;
  // The stream with this name read whole; `found` says whether there is one (an empty result
  // otherwise).
  Result<std::vector<std::uint8_t>> stream(std::string_view name, bool& found) const;

 private:
  struct State;
  explicit CompoundFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorla

// The reading side of the archive tools: which format an archive has (by content, not by name),
// and the walk that hands every acceptable entry, with a reader of its bytes behind the unpacking
// guard, to a visitor. Unsafe names are rejected, links and special entries are never handed on,
// and an encrypted entry stops the walk with "This archive has a password.".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/archive_guard.h"
#include "formats/byte_io.h"

namespace quorla {

enum class ArchiveFormat : std::uint8_t { zip, tar, tar_gz, gz, rar };

struct ArchiveEntry {
  std::vector<std::string> components;  // cleaned names, at least one; the last is the file or folder
  bool folder = false;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;  // Unix seconds
};

class RarEntryData;

class ArchiveVisitor {
 public:
  virtual ~ArchiveVisitor() = default;
  // Every accepted zip, tar, tar.gz and gz entry, and RAR folders; folders come without a reader.
  virtual Status visit_entry(const ArchiveEntry& entry, ByteReader* reader) = 0;
  // RAR file entries: the data writes itself into a writer.
  virtual Status visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) = 0;
};

Result<ArchiveFormat> detect_archive_format(const std::filesystem::path& path);
// Visits the entries in archive order; gives the count of skipped entries.
Result<std::uint64_t> walk_archive(const std::filesystem::path& path, ArchiveFormat format, ArchiveGuard& guard,
                                   ArchiveVisitor& visitor);
bool is_tar_header(std::span<const std::uint8_t> bytes);
// The name of the format for developer output ("zip", "tar", "tar.gz", "gz", "rar").
const char* archive_format_name(ArchiveFormat format);

// A reader that adds every byte it hands on to a counter (the guard's consumed bytes).
class CountingReader : public ByteReader {
 public:
  CountingReader(ByteReader& inner, std::uint64_t& counter) : inner_(inner), counter_(counter) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = inner_.read(out);
    if (n) counter_ += *n;
    return n;
  }

 private:
  ByteReader& inner_;
  std::uint64_t& counter_;
};

// The zip walk (zip_walk.cpp) and the RAR walk (rar_walk.cpp).
Result<std::uint64_t> walk_zip(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor);
Status rar_walk(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor, std::uint64_t& skipped);

}  // namespace quorla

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
#include "data/archive_names.h"
#include "formats/byte_io.h"

namespace quorla {

enum class ArchiveFormat : std::uint8_t { zip, tar, tar_gz, gz, rar };

struct ArchiveEntry {
  std::vector<std::string> components;  // cleaned names, at least one; the last is the file or folder
  bool folder = false;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified;  // Unix seconds
  NameFix name_fix = NameFix::none;      // the components are not the stored name (cut or made up)
};

// What an output did to the names of the entries it wrote, for the result's message.
struct RenamedEntries {
  std::uint64_t taken = 0;      // the name was given already: the entry took the next number
  std::uint64_t shortened = 0;  // cut to the name or path limit
  std::uint64_t made_up = 0;    // no usable name
  // One entry, written under `given` (or, for a folder already there, under nothing).
  void count(const ArchiveEntry& entry, const std::vector<std::string>* given) {
    if (entry.name_fix == NameFix::shortened) ++shortened;
    else if (entry.name_fix == NameFix::made_up) ++made_up;
    else if (given && *given != entry.components) ++taken;
  }
  std::uint64_t total() const { return taken + shortened + made_up; }
};

// The entries a walk does not hand on, by why.
struct SkippedEntries {
  std::uint64_t links = 0;         // symbolic and hard links, junctions
  std::uint64_t unsafe_names = 0;  // absolute paths and paths that climb out of their folder
  std::uint64_t special = 0;       // devices, pipes and unknown types: no plain data to write
  std::uint64_t total() const { return links + unsafe_names + special; }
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
// Visits the entries in archive order; gives what it skipped.
Result<SkippedEntries> walk_archive(const std::filesystem::path& path, ArchiveFormat format, ArchiveGuard& guard,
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
Result<SkippedEntries> walk_zip(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor);
Status rar_walk(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor, SkippedEntries& skipped);

}  // namespace quorla

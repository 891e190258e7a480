// A zip file being written from archive entries (conversion to ZIP, the "Zip" file action): the
// zip writer over an 8 KiB buffered file, a 256 KiB copy buffer, the entry names written so far
// (case-insensitive), and the prefix of read errors.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/archive_names.h"
#include "data/archive_walk.h"
#include "formats/zip_writer.h"

namespace quorla {

class ZipOutput : public ArchiveVisitor {
 public:
  Status visit_entry(const ArchiveEntry& entry, ByteReader* reader) override;
  Status visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) override;

  UniqueFd file;
  std::unique_ptr<BufferedFileWriter> buffered;
  std::unique_ptr<ZipWriter> zip;
  std::vector<std::uint8_t> copy_buffer = std::vector<std::uint8_t>(262144);
  EntryNameSet names;
  std::string read_error_prefix = kArchivePrefix;
  std::uint64_t entries = 0;
  RenamedEntries renamed;
};

// "Could not save here.\n{}" when the file cannot be created.
Result<std::unique_ptr<ZipOutput>> open_zip_output(const std::filesystem::path& path);
// "Could not write the zip file.\n{}" or "Could not save the file.\n{}".
Status finish_zip_output(ZipOutput& output);

// Unpacks a single-file gzip into one file (the visitor copies the stream's data).
Status unpack_gzip_to_file(const std::filesystem::path& target, const std::filesystem::path& source,
                           ArchiveFormat format, ArchiveGuard& guard);

}  // namespace quorla

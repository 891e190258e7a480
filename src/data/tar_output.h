// A tar or tar.gz file being written from archive entries: GNU headers by libarchive's gnutar
// writer (long names as GNU long-name entries; names go in as the UTF-8 bytes they are, whatever
// the process's locale), gzip by zlib at level 6 with no name and time 0.
// Entries whose size is not known before their data (RAR entries, a single gzip stream) are spooled
// to the private temp folder first, so every header carries the exact size.
#pragma once

#include <filesystem>
#include <memory>

#include "data/archive_names.h"
#include "data/archive_walk.h"

namespace quorla {

class TarOutput : public ArchiveVisitor {
 public:
  ~TarOutput() override;
  Status visit_entry(const ArchiveEntry& entry, ByteReader* reader) override;
  Status visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) override;
  const RenamedEntries& renamed() const;

  struct State;
  std::unique_ptr<State> s;
};

// "Could not save here.\n{}" when the file cannot be created.
Result<std::unique_ptr<TarOutput>> open_tar_output(const std::filesystem::path& path, bool gzip);
Status finish_tar_output(TarOutput& output);

}  // namespace quorla

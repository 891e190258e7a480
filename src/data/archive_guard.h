// The unpacking guard of one archive job and the archive messages. Every chunk of unpacked data
// passes archive_progress: it reports progress, honours the cancel flag and stops absurd sizes
// (more than 20 GiB, or more than 100 MiB at a ratio above 1000:1). Its texts travel inside read
// errors through the readers and come out unchanged through archive_error_message.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "formats/byte_io.h"
#include "formats/unpack_limits.h"

namespace quorla {

inline constexpr const char* kPasswordText = "This archive has a password.";
inline constexpr const char* kArchivePrefix = "This archive could not be read.";

struct ArchiveGuard {
  ArchiveGuard(const ProgressSink& sink, std::uint64_t archive_size)
      : sink(sink), consumed(std::make_shared<std::uint64_t>(0)), archive_size(archive_size ? archive_size : 1) {}

  const ProgressSink& sink;
  std::shared_ptr<std::uint64_t> consumed;  // archive bytes consumed so far (written by the walk)
  std::uint64_t archive_size;               // at least 1
  std::uint64_t unpacked_total = 0;
  float last_fraction = -1.0f;
};

// The length of the archive file, 1 when it is 0 or cannot be read.
std::uint64_t archive_size_of(const std::filesystem::path& path);

Status archive_progress(ArchiveGuard& guard, std::uint64_t n);

std::string archive_error_message(std::string_view error_text, std::string_view prefix);
std::string archive_io_error_text(std::string_view error_text);
std::string zip_error_text(std::string_view zip_error);
std::string zip_error_message(std::string_view zip_error);
std::string file_read_error_text(std::string_view error_text);

// Every chunk of the inner reader, the final empty one included, through the guard; a guard
// failure is a read error carrying its text.
class GuardedReader : public ByteReader {
 public:
  GuardedReader(ByteReader& inner, ArchiveGuard& guard) : inner_(inner), guard_(guard) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override;

 private:
  ByteReader& inner_;
  ArchiveGuard& guard_;
};

Result<std::uint64_t> copy_entry_data(ByteReader& reader, ByteWriter& writer, std::span<std::uint8_t> buffer,
                                      std::string_view prefix);

// An entry's reader, copied into a writer through a 256 KiB buffer of its own.
class EntryDataCopier {
 public:
  explicit EntryDataCopier(ByteReader& reader) : reader_(reader) {}
  Result<std::uint64_t> copy_into(ByteWriter& writer);

 private:
  ByteReader& reader_;
};

}  // namespace quorla

// The zip reader every package and archive reader shares (documents, presentations, workbooks,
// the archive walker). Opening reads only the central directory; entries are read on demand, by
// index, one chunk at a time, with their CRC-32 and size checked at the end. Methods: stored,
// deflate (zlib) and Deflate64 (our own decoder); an entry in any other method, or an encrypted
// one, is listed but cannot be opened. Untrusted bytes: no count or size read from the archive
// decides an allocation, every offset is checked against the file's length, and the directory and
// its entry count are bounded by `ZipLimits`.
//
// An archive may be read from several threads at once: reads never share a position.
//
// Error texts begin "invalid Zip archive", "unsupported Zip archive" or "i/o error", followed by
// ": " and what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace quorla {

enum : std::uint16_t {
  kZipStored = 0,
  kZipDeflate = 8,
  kZipDeflate64 = 9,
};

// One record of the central directory, with the zip64 fields applied.
struct ZipEntry {
  std::string name;      // UTF-8: the stored name when flagged UTF-8 (or given by a Unicode path
                         // field), else decoded from code page 437; invalid UTF-8 becomes U+FFFD
  std::string raw_name;  // the name's bytes exactly as stored
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // as declared; reading never trusts it for an allocation
  std::uint64_t local_header_offset = 0;  // from the start of the zip data (see archive_offset)
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general purpose bits: 0 encrypted, 3 data descriptor, 11 UTF-8 name
  std::uint16_t version_made_by = 0;  // high byte: the creating system (0 DOS, 3 Unix)
  std::uint32_t external_attributes = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;

  bool encrypted() const { return (flags & 0x0001) != 0; }
  bool is_folder() const { return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\'); }
};

// Whether the reader can decompress entries stored with this method.
bool zip_method_supported(std::uint16_t method);

struct ZipLimits {
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_directory_bytes = 256ull << 20;
};

class ZipEntryReader;

class ZipArchive {
 public:
  // A zip file on disk, kept open while the archive or any of its entry readers lives.
  static Result<ZipArchive> open(const std::filesystem::path& path, const ZipLimits& limits = {});
  // Bytes held by the archive.
  static Result<ZipArchive> open(std::vector<std::uint8_t> bytes, const ZipLimits& limits = {});
  // Bytes the caller keeps alive and unchanged for as long as the archive and its readers live.
  static Result<ZipArchive> open_borrowed(std::span<const std::uint8_t> bytes, const ZipLimits& limits = {});

  // In central directory order, duplicates included.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The first entry whose decoded name equals `name` byte for byte.
  std::optional<std::size_t> find(std::string_view name) const;

  // Bytes before the zip data (a self-extracting stub); local header offsets count from there.
  std::uint64_t archive_offset() const { return archive_offset_; }
  // Where the central directory starts, from the start of the file.
  std::uint64_t directory_offset() const { return directory_offset_; }
  std::uint64_t file_size() const;

  // A reader of the entry's uncompressed bytes. Fails for an encrypted entry, an unsupported
  // method or a damaged local header. The entry may also be one the caller read from the raw
  // directory itself (same fields).
  Result<ZipEntryReader> open_entry(std::size_t index) const;
  Result<ZipEntryReader> open_entry(const ZipEntry& entry) const;

  // The entry's bytes, at most `cap` of them: an entry longer than that is cut there (without its
  // CRC checked, since its end was never read). Any error before the cap gives the error.
  Result<std::vector<std::uint8_t>> read(std::size_t index, std::uint64_t cap) const;
  Result<std::vector<std::uint8_t>> read(const ZipEntry& entry, std::uint64_t cap) const;

  struct Source;

 private:
  ZipArchive() = default;
  static Result<ZipArchive> open_source(std::shared_ptr<const Source> source, const ZipLimits& limits);

  std::shared_ptr<const Source> source_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, std::size_t> first_by_name_;
  std::uint64_t archive_offset_ = 0;
  std::uint64_t directory_offset_ = 0;
};

// Delivers one entry's uncompressed bytes in order. Never gives more bytes than the entry declares;
// the final read (0 bytes) checks the size and the CRC-32.
class ZipEntryReader {
 public:
  ~ZipEntryReader();
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;

  // Up to out.size() bytes (fewer only near the end); 0 at the end of the entry, once its size and
  // CRC are found right. After an error every call gives an error.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  // Compressed bytes taken from the archive so far.
  std::uint64_t compressed_consumed() const;

  struct State;

 private:
  friend class ZipArchive;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Code page 437 bytes as UTF-8 (the zip format's name encoding without the UTF-8 flag).
std::string decode_cp437(std::string_view bytes);

}  // namespace quorla

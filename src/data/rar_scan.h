// Our own reader of RAR4 and RAR5 headers (never the data): the entries of a volume set with their
// names, flags, sizes, host system, attributes, times and links, whether headers or entries are
// encrypted, and which volumes exist. Untrusted bytes: header sizes are bounded, counts never size
// an allocation, and every read is checked against the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct RarScannedEntry {
  std::string name;             // UTF-8, "/" or "\" as stored
  unsigned flags = 0;           // unrar::kFlag* bits (split before/after, encrypted, folder)
  std::uint64_t packed = 0;     // summed over the entry's volumes
  std::uint64_t unpacked = 0;
  unsigned host_os = 0;         // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix (RAR5 Windows and Unix mapped)
  std::uint32_t dos_time = 0;   // DOS date and time, 0 when the header has none
  std::uint32_t attributes = 0;
  unsigned redir_type = 0;      // RAR5 redirection type, 0 for none
  std::uint64_t mtime = 0;      // Windows file time, 0 when absent
  std::size_t last_volume = 0;  // index into the volume list where the entry's data ends
  bool continues_past_set = false;  // the data goes on into a volume that is missing
};

struct RarScan {
  bool headers_encrypted = false;
  std::vector<RarScannedEntry> entries;
  std::vector<std::filesystem::path> volumes;  // found, in order
  bool next_volume_missing = false;            // the set announces a volume after the last one found
  std::filesystem::path missing_volume;        // its name
};

// Scans the volume set that starts with `path`. Errors are short texts ("bad RAR header", ...).
Result<RarScan> scan_rar(const std::filesystem::path& path);
// The name of the volume after `volume` ("a.part1.rar" -> "a.part2.rar", "a.rar" -> "a.r00").
std::filesystem::path next_rar_volume(const std::filesystem::path& volume, bool new_numbering);
// RAR4's compressed Unicode name form.
std::u16string decode_rar4_unicode_name(std::string_view field);

}  // namespace quorla

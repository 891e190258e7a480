// The zip side of the archive walk: our own read of the raw central directory (used when entry
// names repeat, so that every record is visited) and the offset of the zip data in the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct CentralRecord {
  std::string name;  // UTF-8, or one "_" per byte of 0x80 or more when the bytes are not UTF-8
  std::uint64_t compressed_size = 0, uncompressed_size = 0, local_header_offset = 0;
  std::uint32_t dos_time_date = 0;  // time in the low 16 bits, date in the high 16 bits
  std::uint32_t external_attributes = 0;
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0;  // high byte: the creating system (3 for Unix)
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
};

// The records from `start` on, until a short read or another signature ends the list.
Result<std::vector<CentralRecord>> read_central_directory(const std::filesystem::path& path, std::uint64_t start);
Result<std::uint64_t> zip_archive_offset(const std::filesystem::path& path);

}  // namespace quorla

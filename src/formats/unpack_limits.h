// The size rule of everything unpacked from an archive or a package: more than 20 GiB, or more
// than 100 MiB at a ratio above 1000:1 to the archive's own size, is refused as too big, so a small
// crafted file cannot fill the disk or the memory (the numbers live in core/budgets.h).
#pragma once

#include <cstdint>

#include "core/budgets.h"

namespace quorla {

inline constexpr const char* kTooBigText = "This archive is too big to unpack safely.";

// Whether `unpacked` bytes taken out of an archive of `archive_size` bytes pass the limits.
inline bool unpacked_too_big(std::uint64_t unpacked, std::uint64_t archive_size) {
  if (archive_size == 0) archive_size = 1;
  return unpacked > kUnpackedCeiling || (unpacked > kUnpackedFreely && unpacked / kUnpackRatio > archive_size);
}

}  // namespace quorla

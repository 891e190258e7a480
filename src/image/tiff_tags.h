// TIFF tag numbers and field types that both the EXIF block reader/writer and the TIFF metadata
// rewrite need: the pointers from the first directory to the EXIF, GPS and interoperability ones.
#pragma once

#include <cstdint>

namespace quorla::tiff {

constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;
constexpr std::uint16_t kInteropPointer = 40965;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

}  // namespace quorla::tiff

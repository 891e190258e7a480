// What the office suite may be handed. LibreOffice unpacks a package whole and builds each XML part
// in memory before it lays out a page, so a zip package goes to it only when its parts fit the
// budgets our own package readers keep (core/budgets.h): the entries, at the sizes the central
// directory declares (no reader is given more than an entry declares), unpack within the unpacking
// rule, and no XML part is larger than kXmlPartBytes. Nothing is inflated here, so the check costs
// the reading of the directory. A file that is not a zip package (RTF, the binary formats, CSV) is
// not looked into. Each family that hands files to the office suite calls this first, and adds its
// own checks of what its readers would refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"
#include "formats/zip_reader.h"

namespace quorla {

// "This file is too big to convert.\n{part} unpacks to {bytes} bytes": a package part beyond what a
// reader takes (this check, the workbook readers).
inline constexpr std::string_view kFileTooBigText = "This file is too big to convert.";
inline std::string part_too_big_message(std::string_view part, std::uint64_t bytes) {
  return fmt::format("{}\n{} unpacks to {} bytes", kFileTooBigText, part, bytes);
}

// Fails with "This file is too big to convert.\n{}" (the entry and its size, or the total).
Status check_office_package(const std::filesystem::path& input);

// The same sizes over an open package: our own document readers check a package with this before
// they read a part of it, so nothing they read is cut.
Status check_package_sizes(const ZipArchive& zip);

}  // namespace quorla

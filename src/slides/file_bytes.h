// Whole files in and out for the slides outputs; errors are the operating system's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace quorla {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);
// Creates or replaces the file (never through a symbolic link) and writes the bytes.
Status write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace quorla

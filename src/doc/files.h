// Whole files in and out for the document family, with the system's error text on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

// The file's bytes; the error side is the system's error text.
Result<std::string> read_document_file(const std::filesystem::path& path);
// Creates or truncates the file and writes all of `bytes`; the error side is the system's error text.
Status write_output_file(const std::filesystem::path& path, std::string_view bytes);
inline Status write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_output_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quorla

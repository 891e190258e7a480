// The BMP target: a 24-bit bottom-up BMP streamed from an 8-bit three-band intermediate.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace quorla {

Status write_bmp_file(const std::filesystem::path& vfile, const std::filesystem::path& output);

}  // namespace quorla

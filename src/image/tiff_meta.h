// EXIF merged into a TIFF that vips has written, in place, without touching its pixels.
#pragma once

#include <filesystem>

#include "image/byte_source.h"

namespace quorla {

// True when the file was rewritten; false leaves it as it was (callers go on either way).
bool rewrite_tiff_metadata(const std::filesystem::path& tiff, ByteSource& source);

}  // namespace quorla

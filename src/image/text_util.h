// Paths as text inside the image code's messages.
#pragma once

#include <filesystem>
#include <string>

#include "core/path_text.h"

namespace quorla {

// A path as it appears inside messages: invalid UTF-8 shown as U+FFFD.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace quorla

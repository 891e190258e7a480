// Small text helpers shared by the image code: lossy UTF-8 and the display form of paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorla {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as it appears inside messages.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace quorla

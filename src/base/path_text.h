// File names as text. Linux names are bytes; where a name is shown, logged or used to build another
// name, invalid UTF-8 becomes U+FFFD, so one odd byte never stops a conversion.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/borrowed.h"

namespace quorla {

// The text with each maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A path as it appears in logs and messages: its bytes, invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The last component of a path, trailing slashes and "." steps ignored ("a/b/" and "a/b/." give
// "b"); none for "", "/", "." and a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);
template <OwningTemporary T>
void last_component(T&&) = delete;

// A file name split at its last dot into stem and extension. A name without a dot, or whose only
// dot is its first character (".bashrc"), has no extension; "photo." has an empty one.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(std::string_view name);
template <OwningTemporary T>
void split_extension(T&&) = delete;

}  // namespace quorla

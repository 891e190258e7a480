// The non-empty pieces of a text between separators, as views into it ("a//b/" gives a, b).
#pragma once

#include <string_view>
#include <vector>

#include "base/borrowed.h"

namespace quorla {

inline std::vector<std::string_view> split_path_segments(std::string_view text, char separator = '/') {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}
template <OwningTemporary T>
void split_path_segments(T&&, char = '/') = delete;

}  // namespace quorla

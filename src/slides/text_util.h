// Text helpers of the slides engine: ASCII case, and UTF-8 to and from code points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorla {

std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

void append_utf8_code_point(std::string& out, char32_t code_point);
// Code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace quorla

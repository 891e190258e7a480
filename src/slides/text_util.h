// Text helpers of the slides engine: ASCII case comparison, UTF-8 to code points, SVG escaping (the
// way back and ASCII lowering are formats/unicode.h).
#pragma once

#include "formats/unicode.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorla {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

// Text made safe for SVG character data and attribute values: & < > " ' escaped, control
// characters (but the tab), U+FFFE and U+FFFF dropped.
std::string escape_svg_text(std::string_view text);

}  // namespace quorla

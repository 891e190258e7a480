// Named and numeric character references ("&amp;", "&#150;", "&#x41;") decoded in one place: the
// HTML reader decodes text, attribute values and titles with `decode_html_entities`, and the XML
// tree looks named references up in the same table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorla {

// The character of a named reference (without "&" and ";"), compared case-sensitively: the
// HTML 4.01 Latin-1 set and a fixed list of further names; nothing for any other name.
std::optional<char32_t> lookup_html_entity(std::string_view name);

// The text with its references replaced, one level deep. The ";" is optional; numbers 128-159
// read as code page 1252; 0, surrogates and values above U+10FFFF give U+FFFD; anything that is
// not a reference is copied as written.
std::string decode_html_entities(std::string_view text);

}  // namespace quorla

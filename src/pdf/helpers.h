// Small pure routines of the PDF code: the letters at the end of a line (the hyphen rule of the text
// extraction), and the helpers the metadata reader and the compressor add beside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/unicode.h"

namespace quorla {

// The letters (Unicode Alphabetic) at the end of `text`, last first; empty when it ends in another
// character.
std::u32string trailing_letters_reversed(std::u32string_view text);

// append_utf8 comes from the shared Unicode helpers.

// The bytes taken two at a time as UTF-16 units, high byte first (be) or low byte first (le); a
// last odd byte is dropped.
std::vector<std::uint16_t> utf16_units_be(std::string_view bytes);
std::vector<std::uint16_t> utf16_units_le(std::string_view bytes);

}  // namespace quorla

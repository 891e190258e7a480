// Small pure routines of the PDF code: the letters at the end of a line (the hyphen rule of the text
// extraction), and the helpers the metadata reader and the compressor add beside them.
#pragma once

#include <string>
#include <vector>

namespace quorla {

// The letters (Unicode Alphabetic) at the end of `text`, last first; empty when it ends in another
// character.
std::u32string trailing_letters_reversed(std::u32string_view text);

}  // namespace quorla

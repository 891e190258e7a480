// Bytes from the outside (helper output, file names, the environment) made into UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace quorla {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorla

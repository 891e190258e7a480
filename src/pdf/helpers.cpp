#include "pdf/helpers.h"

#include <unicode/uchar.h>

namespace quorla {

std::u32string trailing_letters_reversed(std::u32string_view text) {
  std::u32string out;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    if (!u_isUAlphabetic(static_cast<UChar32>(*it))) break;
    out.push_back(*it);
  }
  return out;
}

}  // namespace quorla

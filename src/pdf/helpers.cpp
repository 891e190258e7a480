/*
 * Collects a text's trailing letters by walking backwards until the first non-letter, and pairs
 * bytes into 16-bit units without checking surrogates.
 */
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

namespace {

std::vector<std::uint16_t> utf16_units(std::string_view bytes, bool big_endian) {
  std::vector<std::uint16_t> out;
  out.reserve(bytes.size() / 2);
  // The bound keeps bytes[i + 1] in range: five bytes give units from offsets 0 and 2, while empty
  // or one-byte input gives none.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<std::uint8_t>(bytes[i]), b = static_cast<std::uint8_t>(bytes[i + 1]);
    out.push_back(big_endian ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a));
  }
  return out;
}

}  // namespace

std::vector<std::uint16_t> utf16_units_be(std::string_view bytes) { return utf16_units(bytes, true); }
std::vector<std::uint16_t> utf16_units_le(std::string_view bytes) { return utf16_units(bytes, false); }

}  // namespace quorla

/*
 * Converts text between UTF-8 and the byte forms of PDF text strings. Encoding passes pure ASCII
 * through and turns anything else into big-endian UTF-16 behind a byte order mark. Decoding picks
 * UTF-16, UTF-8 or PDFDocEncoding by the leading bytes, and malformed UTF-16 becomes U+FFFD
 * instead of failing. The functions share only two constant tables.
 */
#include "pdf/strings.h"

#include <array>

#include <unicode/utf8.h>

#include "base/path_text.h"
#include "pdf/helpers.h"

namespace quorla {
namespace {

// PDFDocEncoding where it differs from the code point of the same number (ISO 32000-1, Annex D).
constexpr std::array<char16_t, 8> kLow = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};  // 0x18..0x1F
// Indexed by byte minus 0x80, so 0x85 gives entry 5, U+2013; 0x9F has no character and gives
// U+FFFD.
constexpr std::array<char16_t, 32> kHigh = {                                                          // 0x80..0x9F
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD};

}  // namespace

bool pdf_text_needs_hex(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string encode_pdf_text(std::string_view text) {
  if (!pdf_text_needs_hex(text)) return std::string(text);
  std::string out = "\xFE\xFF";
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, text.size(), c);
    // U8_NEXT sets c negative on ill-formed UTF-8 but still advances i, so the loop ends.
    if (c < 0) c = 0xFFFD;
    if (c >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and low ten bits
      // 0x200 give DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

std::string utf16_to_string_lossy(std::span<const std::uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    // The bound on i + 1 keeps a high surrogate at the end from reading past the span; it falls to
    // the next branch as unpaired.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_pdfdoc_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the ranges below.
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (b >= 0x18 && b <= 0x1F) c = kLow[b - 0x18];
    else if (b >= 0x80 && b <= 0x9F) c = kHigh[b - 0x80];
    else if (b == 0xA0) c = 0x20AC;
    append_utf8(out, c);
  }
  return out;
}

// Under two bytes no mark fits, so the text is read as PDFDocEncoding; so is text without a known
// mark.
std::string decode_pdf_text(std::string_view bytes) {
  if (bytes.size() < 2) return decode_pdfdoc_text(bytes);
  const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
  const auto body = bytes.substr(2);
  if (b0 == 0xFE && b1 == 0xFF) {
    auto units = utf16_units_be(body);
    return utf16_to_string_lossy(units);
  }
  if (b0 == 0xFF && b1 == 0xFE) {
    auto units = utf16_units_le(body);
    return utf16_to_string_lossy(units);
  }
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  return decode_pdfdoc_text(bytes);
}

// One pass over the input: a `c` inside `replacement` is not replaced again.
std::string replace_char_in_text(std::string_view text, char c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == c) out += replacement;
    else out.push_back(ch);
  }
  return out;
}

}  // namespace quorla

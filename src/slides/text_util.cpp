// ASCII case comparison, UTF-8 decoding and SVG text escaping for the slides engine.
#include "slides/text_util.h"

namespace quorla {

// Only A to Z are folded, whatever the locale; bytes of non-ASCII characters must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  // next_code_point moves i itself, so the loop has no increment. The byte count reserved above is
  // enough, as a code point takes at least one byte.
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

std::string escape_svg_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and be
    // dropped as a control character. Line breaks are dropped too.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;
    // U+FFFE and U+FFFF (EF BF BE / EF BF BF) are dropped.
    if (static_cast<unsigned char>(c) == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      // Skips two bytes; the loop's own increment skips the third.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace quorla

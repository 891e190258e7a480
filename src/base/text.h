// Small text helpers shared by the modules: ASCII white space trimmed, hex digits read, and UTF-8
// text shortened without cutting a character in two.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/borrowed.h"

namespace quorla {

// White space as the C locale has it: space, tab, line feed, vertical tab, form feed, return.
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}
template <OwningTemporary T>
void trim_space(T&&) = delete;

// The value of one hexadecimal digit in either case, or -1 for any other character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first `chars` characters of UTF-8 text.
inline std::string_view utf8_prefix(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < chars; ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}
template <OwningTemporary T>
void utf8_prefix(T&&, std::size_t) = delete;

}  // namespace quorla

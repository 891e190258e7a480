// Small Unicode helpers over UTF-8 text that the format readers share: writing a code point,
// stepping through valid text, and Unicode white space (the White_Space property), which the
// document readers use wherever they trim or test for blankness.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/borrowed.h"

namespace quorla {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

// Appends the code point as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The code point that starts at `pos` in valid UTF-8 text, moving `pos` past it. Invalid bytes
// (text that was never checked) read as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The White_Space property: U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode Alphabetic, or a number (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// The text without white space at either end / at its start / at its end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
template <OwningTemporary T>
void trim_white_space(T&&) = delete;
template <OwningTemporary T>
void trim_white_space_start(T&&) = delete;
template <OwningTemporary T>
void trim_white_space_end(T&&) = delete;

// True when the text holds nothing but white space (or nothing).
bool is_blank(std::string_view text);

// ASCII letters A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quorla

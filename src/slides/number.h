// Numbers of the slides engine: how attribute texts read as numbers, and the one rule by which
// every number is written into slide SVG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/borrowed.h"

namespace quorla {

// The audio and video family has readers of the same names and contract; families never see each
// other's headers, so the slides ones live in an inline namespace of their own and the program links both.
inline namespace slides_numbers {

// Unicode white space (the ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) cut from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
template <OwningTemporary T>
void trim_unicode_space(T&&) = delete;

// The whole text read as a decimal floating-point number: an optional sign, digits with an optional
// fraction and exponent ("1.", ".5" and "1e3" included), or inf, infinity and nan in any letter
// case. Nothing for anything else, surrounding blanks included. Values past the range give the
// infinities.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace slides_numbers

// The same after cutting surrounding white space.
std::optional<double> parse_trimmed_decimal(std::string_view text);

// The SVG number rule: v rounded to two decimals in 32-bit arithmetic (halves away from zero); a
// whole result as a 64-bit integer (no "-0", saturating), any other as the shortest decimal that
// reads back as the same 32-bit float, never with an exponent; NaN as "NaN".
std::string format_svg_number(float v);
void append_svg_number(std::string& out, float v);

// The short name the drawing code writes its SVG numbers with.
inline std::string n(float v) { return format_svg_number(v); }

// The shortest decimal text of a 32-bit float, without rounding to two decimals (whole numbers
// without a point, never an exponent).
std::string format_shortest_float(float v);

}  // namespace quorla

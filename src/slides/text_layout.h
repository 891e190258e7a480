// Text layout and drawing of one text frame (a shape's or a table cell's): measuring with the fonts
// of the slides engine, numbering and bullets, line breaking, spacing, columns, alignment and
// vertical anchoring; each stretch of equal style is written as one SVG text element, highlights,
// underlines and strike-throughs as rects. No shaping: characters are placed one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "slides/text_frame.h"
#include "slides/text_util.h"

namespace quorla {

// Thrown by the layout when no installed font can draw text at all; the slide driver turns it into
// the job's failure.
struct NoFontsError : std::runtime_error {
  NoFontsError();
};

// Lays the frame out in the box (points) and appends its SVG; gives the height of the laid-out text.
float render_text_body(const TextFrame& frame, float x, float y, float width, float height, std::string& out);

// A character of a Wingdings or Symbol run as the Unicode character it shows; none for other fonts.
std::optional<char32_t> map_symbol_font_char(std::string_view font, char32_t c);
std::string format_roman_numeral(std::uint32_t number, bool upper);
// The bullet text of an autonumber scheme ("arabicPeriod" 3 -> "3.", "alphaUcParenBoth" 5 -> "(E)").
std::string format_autonumber(std::string_view scheme, std::uint32_t number);

}  // namespace quorla

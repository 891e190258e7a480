// PDF text strings: the bytes of a string object read as PDFDocEncoding, UTF-16 with a byte-order
// mark or UTF-8 with one, and text written back as a string's bytes. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorla {

// The bytes of a string object for `text`: the text itself when every byte is below 0x80 (written
// in literal form), else FE FF and the text in UTF-16 big-endian units (written in hexadecimal form).
std::string encode_pdf_text(std::string_view text);
// True when encode_pdf_text gives the hexadecimal form for `text`.
bool pdf_text_needs_hex(std::string_view text);
// The text of a string object's bytes: UTF-16 BE or LE after FE FF / FF FE, UTF-8 after EF BB BF,
// else PDFDocEncoding. The mark is never part of the text.
std::string decode_pdf_text(std::string_view bytes);
std::string decode_pdfdoc_text(std::string_view bytes);
// UTF-16 units to UTF-8: paired surrogates join, every other surrogate becomes U+FFFD (the unit after
// an unpaired high surrogate is read again on its own).
std::string utf16_to_string_lossy(std::span<const std::uint16_t> units);
// Every `c` in `text` replaced by `replacement`.
std::string replace_char_in_text(std::string_view text, char c, std::string_view replacement);

}  // namespace quorla

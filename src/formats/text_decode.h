// Bytes of unknown or legacy encoding turned into UTF-8 text, and text escaped for XML. Decoding
// never fails: what cannot be decoded shows as U+FFFD, as the code page's own substitute, or (when
// no converter takes the code page) as ISO-8859-1.
#pragma once

#include <string>
#include <string_view>

namespace quorla {

// By byte order mark (UTF-8, UTF-16 LE or BE; the mark dropped), else as UTF-8 when the whole input
// is valid UTF-8, else as Windows code page 1252.
std::string decode_text_bytes(std::string_view bytes);
// The same for bytes the caller hands over: valid UTF-8 without a mark is moved, not copied.
std::string decode_owned_text_bytes(std::string&& bytes);

// Bytes in a Windows code page (1252, 932, 65001, ...). A number no converter knows decodes as
// 1252; 65001 reads as UTF-8 with U+FFFD for each invalid sequence.
std::string decode_code_page(std::string_view bytes, int code_page);

// UTF-16 code units (in the given byte order) as UTF-8; an odd last byte is ignored and an
// unpaired surrogate becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little_endian);

// "&", "<", ">" and the quotation mark as references; the characters XML 1.0 excludes
// (U+0000-0008, U+000B, U+000C, U+000E-001F, U+FFFE, U+FFFF) dropped; all else unchanged.
std::string escape_xml_text(std::string_view text);

}  // namespace quorla

// Text helpers of the data conversions: reading a text file whatever encoding it was saved in, the
// character cleaners that make names safe where some characters are not allowed, and Unicode white
// space. Plain functions without state, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

// The whole file as UTF-8: taken as it is when it is valid UTF-8 (one leading byte-order mark
// removed), else by its mark as UTF-8 with replacements or UTF-16, else as windows-1252.
// Fails with "This file could not be read.\n<path>: <error>".
Result<std::string> read_text_file(const std::filesystem::path& path);
// The decoding of read_text_file on bytes already in memory; `bytes` is consumed.
std::string decode_text_bytes(std::string bytes);

// One "_" for each byte of 0x80 or more; ASCII bytes stay.
std::string ascii_name_from_bytes(std::string_view bytes);
// [ ] : * ? / \ and the control characters become "_".
std::string clean_sheet_name(std::string_view text);
// < > : / \ | ? * " and the control characters become "_".
std::string clean_file_name(std::string_view text);
// < > : | ? * " and U+0000..U+001F become "_"; slashes and U+007F..U+009F stay.
std::string clean_path_part(std::string_view text);

// The first n characters of text followed by padding, cut to n characters ("5", "000", 3 -> "500").
std::string first_chars_padded(std::string_view text, std::string_view padding, std::size_t n);
// "Could not save the file.\n<error>".
std::string save_failure_message(std::string_view error_text);

// Unicode White_Space.
bool is_unicode_space(char32_t c);
// The decoded character at `at` of valid UTF-8 text and the index after it (U+FFFD for a bad byte).
char32_t next_char(std::string_view text, std::size_t& at);
// Appends one character as UTF-8.
void append_char_utf8(std::string& out, char32_t c);
// UTF-16 code units as UTF-8 (a pair joined, a lone surrogate as U+FFFD), and UTF-8 text as UTF-16.
std::string utf16_to_utf8(std::u16string_view units);
std::u16string utf8_to_utf16(std::string_view text);
// Full Unicode lower case (final sigma included).
std::string unicode_lower(std::string_view text);
// The count of characters (Unicode scalar values) of valid UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace quorla

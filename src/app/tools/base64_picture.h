// The picture a tool page imports: base64 text (bare or as a data URL) decoded within a size budget,
// and its type told from its first bytes alone. Pure byte work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/borrowed.h"

namespace quorla {

// The decoded picture may be at most 30 MiB; its base64 text at most that length's base64 plus 7.
inline constexpr std::size_t kMaxImportBytes = 31'457'280;
inline constexpr std::size_t kMaxImportText = 41'943'047;

// The base64 part of "data": after the first ";base64," of a text that begins with "data:", else all of it.
std::string_view import_base64_text(std::string_view data);
template <OwningTemporary T>
void import_base64_text(T&&) = delete;

// Standard alphabet; blanks, tabs, CR and LF skipped anywhere; at most two "=" and nothing but "="
// and blanks after the first; missing padding accepted; leftover bits dropped. None for a text over
// kMaxImportText, a character outside the alphabet, or a result over kMaxImportBytes.
std::optional<std::string> decode_import_base64(std::string_view text);

// "png", "jpg", "webp", "gif" or "bmp" by the first bytes; none for anything else.
std::optional<std::string_view> import_picture_extension(std::string_view bytes);

}  // namespace quorla

/*
 * Turns imported text into picture bytes in three steps that share no state: import_base64_text
 * narrows the text to its payload, decode_import_base64 makes the bytes, and
 * import_picture_extension tells their type. The first returns a view into the caller's text, so
 * that text must outlive it.
 */
#include "app/tools/base64_picture.h"

#include <cstdint>

namespace quorla {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view import_base64_text(std::string_view data) {
  constexpr std::string_view kMark = ";base64,";
  if (data.substr(0, 5) == "data:") {
    auto at = data.find(kMark);
    if (at != std::string_view::npos) return data.substr(at + kMark.size());
  }
  return data;
}

std::optional<std::string> decode_import_base64(std::string_view text) {
  if (text.size() > kMaxImportText) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    if (is_skipped(c)) continue;
    if (c == '=') {
      if (++padding > 2) return std::nullopt;
      continue;
    }
    if (padding > 0) return std::nullopt;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits are never masked off; they shift out of the top, and only the low count + 8 are
    // read. "TWFu" gives 19, 22, 5, 46, and the bytes M, a, n leave with count at 4, 2, 0.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
      if (out.size() > kMaxImportBytes) return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string_view> import_picture_extension(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff") return "jpg";
  // RIFF holds other formats too, so bytes 8 to 11 must also match.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  if (b.size() >= 26 && b.substr(0, 2) == "BM") return "bmp";
  return std::nullopt;
}

}  // namespace quorla

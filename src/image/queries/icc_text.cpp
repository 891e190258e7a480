// The description of an ICC profile, read from its tag table with every count, offset and size
// checked against the profile's length.
#include "image/queries/icc_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/path_text.h"
#include "formats/unicode.h"
#include "image/pixels/collectors.h"

namespace quorla {
namespace {

// Needs at + 4 <= b.size(), which it does not check itself; the callers do.
std::uint32_t big_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// UTF-16 big-endian to UTF-8, unpaired surrogates replaced.
std::string utf16be_text(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint16_t> units =
      collect_be_u16_values(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
      continue;
    }
    append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
  }
  return out;
}

// The text of one description tag, or nothing when its type or record does not fit.
std::optional<std::string> description_text(std::span<const std::uint8_t> tag) {
  const std::string_view type(reinterpret_cast<const char*>(tag.data()), 4);
  if (type == "desc" && tag.size() >= 13) {
    const std::uint64_t n = big_u32(tag, 8);
    // n is 64-bit, so the sum cannot wrap for a count near 2^32.
    if (12 + n > tag.size()) return std::nullopt;
    std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(tag.data()) + 12, n));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  if (type == "mluc" && tag.size() >= 29) {
    // The length and offset of the first name record, the one record read; the offset counts from
    // the start of the tag.
    const std::uint64_t length = big_u32(tag, 20), start = big_u32(tag, 24);
    if (start + length > tag.size()) return std::nullopt;
    // An odd length loses its last byte, 7 becoming 6, as UTF-16 units take two.
    return utf16be_text(tag.subspan(start, length & ~std::uint64_t{1}));
  }
  return std::nullopt;
}

}  // namespace

std::string icc_profile_description(std::span<const std::uint8_t> profile) {
  if (profile.size() < 132) return "Embedded";
  // The tag count follows the 128-byte profile header and the 12-byte entries start at 132, so
  // entry 1 is at 144.
  const std::uint32_t count = std::min<std::uint32_t>(big_u32(profile, 128), 100);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 132 + std::size_t{i} * 12;
    if (entry + 12 > profile.size()) break;
    if (std::string_view(reinterpret_cast<const char*>(profile.data()) + entry, 4) != "desc") continue;
    const std::uint64_t offset = big_u32(profile, entry + 4), size = big_u32(profile, entry + 8);
    // A "desc" entry that points outside the profile ends the search, while one that is too small
    // or has an unreadable type is passed over for the next.
    if (offset + size > profile.size()) break;
    // description_text reads the four type bytes before it checks the size.
    if (size < 4) continue;
    if (auto text = description_text(profile.subspan(offset, size))) return *text;
  }
  return "Embedded";
}

}  // namespace quorla

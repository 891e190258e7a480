// The addresses of the tool pages' file server, as text: the two forms it serves ("/in/<n>" and
// "/cache/<name>"), the test of a cache-relative name, the percent-escapes of its pieces, the one
// byte range a request may ask for, and the content type of a file. No file is touched here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

// One answer carries at most this much of a range, and a whole file at most this much.
inline constexpr std::uint64_t kMaxRangeBytes = 4'194'304;
inline constexpr std::uint64_t kMaxWholeFileBytes = 268'435'456;

// A name inside a cache folder: 1 to 400 bytes, no ':' or NUL, '/' and '\' both separators, no
// root, no "..", no "." first; empty and later "." components are skipped. At least one component.
bool is_safe_cache_name(std::string_view name);
// The components of a safe name, in order (the empty and "." ones skipped).
std::vector<std::string> cache_name_components(std::string_view name);

// One piece of an address: "%XX" (two hex digits) gives a byte, every other byte is copied; a bad
// escape or a result that is not UTF-8 refuses the piece.
std::optional<std::string> percent_decode_segment(std::string_view piece);
// Letters, digits and "-._~" stay; every other byte is "%XX" in upper-case hex.
std::string percent_encode_segment(std::string_view component);

// `origin` + "/cache/" + the name's pieces (split at '/' and '\', empty ones kept) encoded and joined by '/'.
std::string page_url_for_file(std::string_view origin, std::string_view name);

// What an address asks for.
struct PageTarget {
  enum class Kind { input, cache, refused } kind = Kind::refused;
  std::uint64_t index = 0;  // input
  std::string name;         // cache: the decoded name, '\' between the pieces
};
PageTarget parse_page_path(std::string_view path);

// One byte range against a file of `size` bytes, at most kMaxRangeBytes long: the first and last
// byte, or none when the value is not one satisfiable "bytes=" range.
struct ByteSpan {
  std::uint64_t first = 0, last = 0;
  bool operator==(const ByteSpan&) const = default;
};
std::optional<ByteSpan> parse_page_range(std::string_view value, std::uint64_t size);

// A Range value counts only when every byte is visible ASCII or a tab.
bool is_usable_range_value(std::string_view value);

// By the lower-cased extension; "application/octet-stream" for any other.
std::string_view page_content_type(const std::filesystem::path& path);

}  // namespace quorla

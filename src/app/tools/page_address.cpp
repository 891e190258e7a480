/*
 * Converts between page addresses and cache-relative names, and reads byte ranges against a file
 * size. parse_page_path cuts an address at '/', decodes each piece, joins them with '\' and only
 * then runs is_safe_cache_name, so escaped dots and separators meet the same test as plain ones.
 * page_url_for_file goes the other way, encoding piece by piece. Refusals are plain return values:
 * none, false, or a PageTarget left at its default kind.
 */
#include "app/tools/page_address.h"

#include <charconv>

#include "base/path_text.h"
#include "core/file_kinds.h"
#include "jobs/run_summary.h"

namespace quorla {
namespace {

// Splits at '/' and '\', keeping empty pieces.
std::vector<std::string_view> split_name(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end so the last piece is pushed too: "a//b\" gives "a", "", "b", "",
  // and an empty name gives one empty piece. The result is therefore never empty, and its views
  // are valid only while the caller's text lives.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      pieces.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// One or more ASCII digits whose value fits in 64 bits.
std::optional<std::uint64_t> read_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value above 64 bits, such as 18446744073709551616, sets ec and is refused rather than
  // wrapped.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_safe_cache_name(std::string_view name) {
  if (name.empty() || name.size() > 400) return false;
  if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  // A leading separator needs its own test, because the loop below skips the empty piece it
  // produces.
  if (name.front() == '/' || name.front() == '\\') return false;
  auto pieces = split_name(name);
  // Only a first "." is refused: "./a" fails here, while "a/./b" passes.
  if (pieces.front() == ".") return false;
  bool any = false;
  for (auto piece : pieces) {
    if (piece == "..") return false;
    if (!piece.empty() && piece != ".") any = true;
  }
  return any;
}

// Expects a name that passed is_safe_cache_name: a ".." would be kept here as an ordinary
// component.
std::vector<std::string> cache_name_components(std::string_view name) {
  std::vector<std::string> out;
  for (auto piece : split_name(name))
    if (!piece.empty() && piece != ".") out.emplace_back(piece);
  return out;
}

std::optional<std::string> percent_decode_segment(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '%') {
      out += piece[i];
      continue;
    }
    // Both digits must lie inside the piece: "%4" is refused, while "%41" has i + 2 = 2 against a
    // size of 3 and gives 'A'.
    if (i + 2 >= piece.size()) return std::nullopt;
    int hi = hex_value(piece[i + 1]), lo = hex_value(piece[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole piece, since one character may span several escapes, as "%C3%A9" does.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string percent_encode_segment(std::string_view component) { return percent_encode(component); }

std::string page_url_for_file(std::string_view origin, std::string_view name) {
  std::string url(origin);
  url += "/cache/";
  bool first = true;
  // Empty pieces stay, so "a\\b c" (two backslashes) becomes "/cache/a//b%20c".
  for (auto piece : split_name(name)) {
    if (!first) url += '/';
    first = false;
    url += percent_encode_segment(piece);
  }
  return url;
}

PageTarget parse_page_path(std::string_view path) {
  PageTarget target;
  if (path.substr(0, 4) == "/in/") {
    std::string_view digits = path.substr(4);
    // At most four digits, so the index is 0 to 9999 and "0007" means 7. Whether such an input
    // exists is not tested here.
    if (digits.empty() || digits.size() > 4) return target;
    auto index = read_number(digits);
    if (!index) return target;
    target.kind = PageTarget::Kind::input;
    target.index = *index;
    return target;
  }
  if (path.substr(0, 7) == "/cache/") {
    std::string name;
    bool first = true;
    std::string_view rest = path.substr(7);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i < rest.size() && rest[i] != '/') continue;
      auto decoded = percent_decode_segment(rest.substr(start, i - start));
      if (!decoded) return target;
      if (!first) name += '\\';
      first = false;
      name += *decoded;
      start = i + 1;
    }
    // Must follow decoding: "%2e%2e" has become ".." and "%2F" a separator by now. The kind is set
    // only after this passes, so each earlier return means refused.
    if (!is_safe_cache_name(name)) return target;
    target.kind = PageTarget::Kind::cache;
    target.name = std::move(name);
  }
  return target;
}

std::optional<ByteSpan> parse_page_range(std::string_view value, std::uint64_t size) {
  std::string_view v = trim_blanks(value);
  if (v.substr(0, 6) != "bytes=") return std::nullopt;
  std::string_view set = v.substr(6);
  if (set.find(',') != std::string_view::npos) return std::nullopt;
  // An empty file has no byte to give, and size - 1 below would wrap around.
  if (size == 0) return std::nullopt;
  auto dash = set.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first_part = set.substr(0, dash), second_part = set.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (first_part.empty()) {
    auto n = read_number(trim_blanks(second_part));
    if (!n || *n == 0) return std::nullopt;
    // A suffix range counts from the end: "bytes=-500" of 1000 bytes gives 500 to 999. A suffix
    // longer than the file starts at 0 instead of underflowing.
    first = *n > size ? 0 : size - *n;
    last = size - 1;
  } else {
    auto a = read_number(trim_blanks(first_part));
    if (!a) return std::nullopt;
    first = *a;
    std::string_view b = trim_blanks(second_part);
    if (b.empty()) {
      last = size - 1;
    } else {
      auto n = read_number(b);
      if (!n) return std::nullopt;
      last = std::min(*n, size - 1);
    }
  }
  // Refuses a start past the end ("bytes=1000-" of 1000 bytes) and a reversed range ("bytes=5-2").
  if (first >= size || last < first) return std::nullopt;
  // Both ends are inclusive, hence the - 1: "bytes=0-" of 10,000,000 bytes ends at 4,194,303.
  last = std::min(last, first + (kMaxRangeBytes - 1));
  return ByteSpan{first, last};
}

bool is_usable_range_value(std::string_view value) {
  for (char c : value) {
    // Plain char may be signed, so the cast keeps bytes from 0x80 up above 0x7e. An empty value
    // passes here but is refused by parse_page_range.
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

std::string_view page_content_type(const std::filesystem::path& path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},       {"png", "image/png"},         {"gif", "image/gif"},
      {"webp", "image/webp"}, {"avif", "image/avif"},       {"bmp", "image/bmp"},         {"svg", "image/svg+xml"},
      {"tif", "image/tiff"},  {"tiff", "image/tiff"},       {"heic", "image/heic"},       {"heif", "image/heic"},
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},         {"mov", "video/quicktime"},   {"mkv", "video/x-matroska"},
      {"webm", "video/webm"}, {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},         {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},   {"opus", "audio/ogg"},        {"flac", "audio/flac"},       {"pdf", "application/pdf"},
      {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
  };
  std::string ext = lowercase_extension(path);
  // The keys are lower case and have no dot, so the extension must come in that form. The returned
  // view points at a literal and outlives the call.
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

}  // namespace quorla

// Tar reading.
#include "data/tar_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace quorla {
namespace {

constexpr std::uint64_t kMaxMetaSize = 1 << 20;

std::string_view field(const std::uint8_t* block, std::size_t at, std::size_t len) {
  std::string_view f(reinterpret_cast<const char*>(block) + at, len);
  return f.substr(0, f.find('\0'));
}

// An octal field (NULs and spaces around it allowed) or a GNU base-256 one.
std::optional<std::uint64_t> numeric_field(const std::uint8_t* block, std::size_t at, std::size_t len) {
  if (block[at] & 0x80) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
      std::uint8_t b = i == 0 ? (block[at] & 0x7F) : block[at + i];
      if (v >> 56) return std::nullopt;
      v = v << 8 | b;
    }
    return v;
  }
  std::string_view f(reinterpret_cast<const char*>(block) + at, len);
  while (!f.empty() && (f.front() == ' ' || f.front() == '\0')) f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  if (f.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v, 8);
  if (ec != std::errc() || p != f.data() + f.size()) return std::nullopt;
  return v;
}

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

// Records "LEN key=value\n"; a malformed record ends the parse.
PaxValues parse_pax(std::string_view data) {
  PaxValues v;
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    if (space == std::string_view::npos) break;
    std::uint64_t len = 0;
    auto [p, ec] = std::from_chars(data.data(), data.data() + space, len);
    if (ec != std::errc() || len <= space + 1 || len > data.size()) break;
    std::string_view record = data.substr(space + 1, len - space - 1);
    data.remove_prefix(len);
    if (record.ends_with('\n')) record.remove_suffix(1);
    std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") v.path = std::string(value);
    else if (key == "size") {
      std::uint64_t n = 0;
      auto [q, e] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (e == std::errc() && q == value.data() + value.size()) v.size = n;
    }
  }
  return v;
}

}  // namespace

bool is_tar_header_block(const std::uint8_t* b, std::size_t size) {
  if (size < 512) return false;
  if (std::memcmp(b + 257, "ustar", 5) == 0) return true;
  std::string_view sum_field(reinterpret_cast<const char*>(b) + 148, 8);
  for (unsigned char c : sum_field)
    if (c >= 0x80) return false;  // not valid UTF-8 as a field of ASCII digits
  while (!sum_field.empty() && (sum_field.front() == '\0' || sum_field.front() == ' ')) sum_field.remove_prefix(1);
  while (!sum_field.empty() && (sum_field.back() == '\0' || sum_field.back() == ' ')) sum_field.remove_suffix(1);
  if (!sum_field.empty() && sum_field.front() == '+') sum_field.remove_prefix(1);
  if (sum_field.empty()) return false;
  std::uint32_t want = 0;
  auto [p, ec] = std::from_chars(sum_field.data(), sum_field.data() + sum_field.size(), want, 8);
  if (ec != std::errc() || p != sum_field.data() + sum_field.size()) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20 : b[i];
  return sum == want && b[0] != 0;
}

Status TarReader::skip(std::uint64_t n) {
  std::array<std::uint8_t, 8192> buf;
  while (n > 0) {
    auto got = source_.read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()))));
    if (!got) return got.take_error();
    if (*got == 0) return fail("unexpected end of file");
    n -= *got;
  }
  return {};
}

Result<std::string> TarReader::read_small(std::uint64_t size) {
  if (size > kMaxMetaSize) return fail("an extended header is too large");
  std::string s(static_cast<std::size_t>(size), '\0');
  auto got = read_until_full(source_, std::span(reinterpret_cast<std::uint8_t*>(s.data()), s.size()));
  if (!got) return got.take_error();
  if (*got != s.size()) return fail("unexpected end of file");
  if (auto k = skip((512 - size % 512) % 512); !k) return k.take_error();
  return s;
}

Result<bool> TarReader::next(TarEntryHeader& header) {
  if (auto k = skip(remaining_ + padding_); !k) return k.take_error();
  remaining_ = padding_ = 0;
  std::optional<std::string> long_name;
  PaxValues pax;
  std::array<std::uint8_t, 512> block;
  for (;;) {
    auto got = read_until_full(source_, block);
    if (!got) return got.take_error();
    if (*got == 0) return false;
    if (*got < 512) return fail("unexpected end of file");
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) return false;
    auto sum = numeric_field(block.data(), 148, 8);
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
      std::uint8_t b = (i >= 148 && i < 156) ? 0x20 : block[i];
      unsigned_sum += b;
      signed_sum += static_cast<std::int8_t>(b);
    }
    if (!sum || (*sum != unsigned_sum && static_cast<std::int64_t>(*sum) != signed_sum))
      return fail("archive header checksum mismatch");
    auto size = numeric_field(block.data(), 124, 12);
    if (!size) return fail("invalid size field in a header");
    const char type = static_cast<char>(block[156]);
    if (type == 'L' || type == 'K' || type == 'x') {
      auto data = read_small(*size);
      if (!data) return data.take_error();
      if (type == 'L') {
        std::string n = std::move(*data);
        while (!n.empty() && n.back() == '\0') n.pop_back();
        long_name = std::move(n);
      } else if (type == 'x') {
        pax = parse_pax(*data);
      }
      continue;
    }
    header.type = type;
    header.size = pax.size.value_or(*size);
    if (pax.path) {
      header.path = *pax.path;
    } else if (long_name) {
      header.path = *long_name;
    } else {
      header.path = std::string(field(block.data(), 0, 100));
      // POSIX ustar keeps a prefix; the GNU form ("ustar  ") uses that room for other fields.
      if (std::memcmp(block.data() + 257, "ustar\0", 6) == 0) {
        std::string_view prefix = field(block.data(), 345, 155);
        if (!prefix.empty()) header.path = std::string(prefix) + "/" + header.path;
      }
    }
    auto mtime = numeric_field(block.data(), 136, 12);
    header.mtime = mtime && *mtime <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(*mtime)
                                                                            : std::nullopt;
    remaining_ = header.size;
    padding_ = (512 - header.size % 512) % 512;
    return true;
  }
}

Result<std::size_t> TarReader::DataReader::read(std::span<std::uint8_t> out) {
  if (r_.remaining_ == 0 || out.empty()) return std::size_t{0};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), r_.remaining_));
  auto got = r_.source_.read(out.first(want));
  if (!got) return got;
  if (*got == 0) return fail("unexpected end of file");
  r_.remaining_ -= *got;
  return got;
}

}  // namespace quorla

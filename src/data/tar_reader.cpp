// Tar reading.
#include "data/tar_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/budgets.h"

namespace quorla {
namespace {

constexpr std::uint64_t kMaxMetaSize = 1 << 20;

std::string_view field(const std::uint8_t* block, std::size_t at, std::size_t len) {
  std::string_view f(reinterpret_cast<const char*>(block) + at, len);
  return f.substr(0, f.find('\0'));
}

// An octal field as GNU tar reads it, or a GNU base-256 one. One leading NUL (an old writer's
// overflow of the field before) and then spaces are passed over; the digits end at the field's end, a
// NUL or a space, and anything else after them makes the field unreadable. A field that is NUL where
// its digits would start is 0, as GNU tar and bsdtar both read it (not the digits after the NULs).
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
  const char* p = reinterpret_cast<const char*>(block) + at;
  const char* end = p + len;
  if (*p == '\0') ++p;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (p != end && blank(*p)) ++p;
  if (p == end) return std::nullopt;  // only blanks: GNU tar refuses the header
  std::uint64_t v = 0;
  for (; p != end && *p >= '0' && *p <= '7'; ++p) {
    if (v >> 61) return std::nullopt;
    v = v << 3 | static_cast<std::uint64_t>(*p - '0');
  }
  if (p != end && *p != '\0' && !blank(*p)) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  // The GNU sparse keys: the real name and size, the format's version, and the map of the 0.x forms
  // (0.0 as repeated offset and numbytes records, 0.1 as one comma-separated list).
  std::optional<std::string> sparse_name;
  std::optional<std::uint64_t> sparse_size, sparse_major;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse_map;
  std::optional<std::uint64_t> pending_offset;
  bool sparse_map_given = false;
  std::string sparse_error;

  void add_region(std::uint64_t offset, std::uint64_t length) {
    if (sparse_map.size() >= kTarSparseMaxRegions) sparse_error = "a sparse map with too many regions";
    else sparse_map.emplace_back(offset, length);
  }
  void sparse_key(std::string_view key, std::string_view value) {
    if (key == "GNU.sparse.name") {
      sparse_name = std::string(value);
      return;
    }
    auto n = decimal(value);
    if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") sparse_size = n;
    else if (key == "GNU.sparse.major") sparse_major = n;
    else if (key == "GNU.sparse.offset") {
      sparse_map_given = true;
      if (!n || pending_offset) sparse_error = "a damaged sparse map";
      pending_offset = n;
    } else if (key == "GNU.sparse.numbytes") {
      if (!n || !pending_offset) sparse_error = "a damaged sparse map";
      else add_region(*pending_offset, *n);
      pending_offset.reset();
    } else if (key == "GNU.sparse.map") {
      sparse_map_given = true;
      std::optional<std::uint64_t> offset;
      while (sparse_error.empty()) {
        std::size_t comma = value.find(',');
        auto v = decimal(value.substr(0, comma));
        if (!v) sparse_error = "a damaged sparse map";
        else if (offset) add_region(*std::exchange(offset, std::nullopt), *v);
        else offset = v;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
      }
      if (offset) sparse_error = "a damaged sparse map";
    }
  }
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
      if (auto n = decimal(value)) v.size = n;
    } else if (key.starts_with("GNU.sparse.")) {
      v.sparse_key(key, value);
    }
  }
  if (v.pending_offset) v.sparse_error = "a damaged sparse map";
  return v;
}

// The header's checksum as writers store it, of its bytes as unsigned or (old writers) signed values.
bool checksum_ok(const std::uint8_t* block) {
  auto sum = numeric_field(block, 148, 8);
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < 512; ++i) {
    std::uint8_t b = (i >= 148 && i < 156) ? 0x20 : block[i];
    unsigned_sum += b;
    signed_sum += static_cast<std::int8_t>(b);
  }
  return sum && (*sum == unsigned_sum || static_cast<std::int64_t>(*sum) == signed_sum);
}

bool all_zero(const std::uint8_t* b, std::size_t n) {
  return std::all_of(b, b + n, [](std::uint8_t c) { return c == 0; });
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

Result<bool> TarReader::skip_padding(std::uint64_t n) {
  std::array<std::uint8_t, 512> buf;
  while (n > 0) {
    auto got = source_.read(std::span(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()))));
    if (!got) return got.take_error();
    if (*got == 0) return false;
    n -= *got;
  }
  return true;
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
  // The end of the file in the last entry's padding, or in the blocks that end the archive, ends
  // it as well: writers that stop there (or copies cut there) lose no entry's bytes.
  if (std::exchange(old_folder_, false)) {
    if (auto k = skip_old_folder_data(); !k) return k.take_error();
  }
  if (auto k = skip(remaining_); !k) return k.take_error();
  remaining_ = 0;
  auto padded = skip_padding(std::exchange(padding_, 0));
  if (!padded) return padded.take_error();
  if (!*padded) return false;
  sparse_ = false;
  map_.clear();
  real_size_ = position_ = 0;
  region_ = 0;
  std::optional<std::string> long_name;
  PaxValues pax;
  std::array<std::uint8_t, 512> block;
  for (;;) {
    Result<std::size_t> got = ahead_size_;
    if (have_ahead_) {
      block = ahead_;
      have_ahead_ = false;
    } else {
      got = read_until_full(source_, block);
    }
    if (!got) return got.take_error();
    if (all_zero(block.data(), *got)) return false;
    if (*got < 512) return fail("unexpected end of file");
    if (!checksum_ok(block.data())) return fail("archive header checksum mismatch");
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
        if (!pax.sparse_error.empty()) return fail(pax.sparse_error);
      }
      continue;
    }
    header.type = type;
    const std::uint64_t stored = pax.size.value_or(*size);
    const bool pax_sparse = (type == '0' || type == '\0') && (pax.sparse_major || pax.sparse_map_given);
    if (pax_sparse && pax.sparse_name) {
      header.path = *pax.sparse_name;
    } else if (pax.path) {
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
    remaining_ = stored;
    padding_ = (512 - stored % 512) % 512;
    if (type == 'S') {
      sparse_ = true;
      auto real = numeric_field(block.data(), 483, 12);
      if (!real) return fail("invalid size field in a header");
      real_size_ = *real;
      if (auto m = read_old_gnu_map(block.data()); !m) return m.take_error();
    } else if (pax_sparse) {
      sparse_ = true;
      if (!pax.sparse_size) return fail("a sparse file without its real size");
      real_size_ = *pax.sparse_size;
      if (pax.sparse_major == 1u) {
        if (auto m = read_map_in_data(); !m) return m.take_error();
      } else if (pax.sparse_major.value_or(0) != 0) {
        return fail("an unknown sparse format");
      } else {
        for (auto [offset, length] : pax.sparse_map) map_.push_back({offset, length});
      }
    }
    if (sparse_) {
      if (auto c = check_map(remaining_); !c) return c.take_error();
    }
    header.sparse = sparse_;
    header.size = sparse_ ? real_size_ : stored;
    header.old_folder = (type == '\0' || type == '0' || type == '7') && !sparse_ && header.path.ends_with('/');
    old_folder_ = header.old_folder && remaining_ > 0;
    return true;
  }
}

// GNU tar passes over an old folder's data; bsdtar reads the next header right after it, since
// some writers stored a folder's own size there and no data. Where a header (or the archive's end)
// stands in the first block the data would fill, it is the next header; else the data is passed over.
Status TarReader::skip_old_folder_data() {
  auto got = read_until_full(source_, ahead_);
  if (!got) return got.take_error();
  if (all_zero(ahead_.data(), *got) || (*got == ahead_.size() && checksum_ok(ahead_.data()))) {
    have_ahead_ = true;
    ahead_size_ = *got;
    remaining_ = padding_ = 0;
    return {};
  }
  const std::uint64_t data = std::min<std::uint64_t>(remaining_, *got);
  remaining_ -= data;
  padding_ -= std::min<std::uint64_t>(padding_, *got - data);
  return {};
}

// Four regions in the header itself, then blocks of 21 as long as the "extended" flag is set.
Status TarReader::read_old_gnu_map(const std::uint8_t* header) {
  auto take = [&](const std::uint8_t* at, std::size_t count) -> Status {
    for (std::size_t i = 0; i < count; ++i, at += 24) {
      if (at[0] == 0) break;
      auto offset = numeric_field(at, 0, 12), length = numeric_field(at, 12, 12);
      if (!offset || !length) return fail("a damaged sparse map");
      if (map_.size() >= kTarSparseMaxRegions) return fail("a sparse map with too many regions");
      map_.push_back({*offset, *length});
    }
    return {};
  };
  if (auto s = take(header + 386, 4); !s) return s;
  bool extended = header[482] != 0;
  std::array<std::uint8_t, 512> block;
  while (extended) {
    auto got = read_until_full(source_, block);
    if (!got) return got.take_error();
    if (*got < 512) return fail("unexpected end of file");
    if (auto s = take(block.data(), 21); !s) return s;
    extended = block[504] != 0;
  }
  return {};
}

// The 1.0 form keeps its map at the start of the data: decimal numbers one a line (the count of
// regions, then offset and length of each), padded to whole blocks.
Status TarReader::read_map_in_data() {
  std::array<std::uint8_t, 512> block;
  std::size_t at = block.size();
  auto number = [&]() -> Result<std::uint64_t> {
    std::uint64_t n = 0;
    for (std::size_t digits = 0;; ++digits) {
      if (at == block.size()) {
        if (remaining_ < block.size()) return fail("a sparse map past the entry's data");
        auto got = read_until_full(source_, block);
        if (!got) return got.take_error();
        if (*got < block.size()) return fail("unexpected end of file");
        remaining_ -= block.size();
        at = 0;
      }
      const std::uint8_t c = block[at++];
      if (c == '\n' && digits > 0) return n;
      if (c < '0' || c > '9' || digits >= 19) return fail("a damaged sparse map");
      n = n * 10 + (c - '0');
    }
  };
  auto count = number();
  if (!count) return count.take_error();
  if (*count > kTarSparseMaxRegions) return fail("a sparse map with too many regions");
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto offset = number();
    if (!offset) return offset.take_error();
    auto length = number();
    if (!length) return length.take_error();
    map_.push_back({*offset, *length});
  }
  return {};
}

// Regions rise without overlapping, stay inside the real size, and hold no more than is stored.
Status TarReader::check_map(std::uint64_t stored_size) {
  std::uint64_t end = 0, data = 0;
  for (const Region& r : map_) {
    if (r.offset < end || r.offset > real_size_ || r.length > real_size_ - r.offset)
      return fail("a damaged sparse map");
    end = r.offset + r.length;
    data += r.length;
    if (data > stored_size) return fail("a sparse map larger than the entry's data");
  }
  return {};
}

Result<std::size_t> TarReader::read_stored(std::span<std::uint8_t> out) {
  old_folder_ = false;  // read as data: it is not looked past
  if (remaining_ == 0 || out.empty()) return std::size_t{0};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
  auto got = source_.read(out.first(want));
  if (!got) return got;
  if (*got == 0) return fail("unexpected end of file");
  remaining_ -= *got;
  return got;
}

// The next bytes of a sparse file: zeros up to a region, the region's stored bytes, and zeros
// after the last one up to the real size.
Result<std::size_t> TarReader::read_sparse(std::span<std::uint8_t> out) {
  while (region_ < map_.size() && position_ >= map_[region_].offset + map_[region_].length) ++region_;
  if (position_ >= real_size_ || out.empty()) return std::size_t{0};
  std::uint64_t room = real_size_ - position_;
  if (region_ < map_.size() && position_ >= map_[region_].offset) {
    const std::uint64_t left = map_[region_].offset + map_[region_].length - position_;
    auto got = read_stored(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left))));
    if (!got) return got;
    if (*got == 0) return fail("unexpected end of file");
    position_ += *got;
    return got;
  }
  if (region_ < map_.size()) room = map_[region_].offset - position_;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), room));
  std::memset(out.data(), 0, n);
  position_ += n;
  return n;
}

Result<std::size_t> TarReader::DataReader::read(std::span<std::uint8_t> out) {
  return r_.sparse_ ? r_.read_sparse(out) : r_.read_stored(out);
}

}  // namespace quorla

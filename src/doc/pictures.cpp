// Picture recognition at fixed offsets and the budgeted loaders.
#include "doc/pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/path_text.h"
#include "doc/package.h"
#include "doc/picture_budget.h"
#include "formats/path_segments.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Recognises pictures by their first bytes, reads their pixel size from the headers, and loads
// them from packages or linked files. Each loader first asks whether the thread's budget was
// already exceeded, then tries the cache, and only then reads; new bytes are charged before they
// are cached. A linked reference is first reduced to a relative path without parent segments, and
// the opened file is then checked against the real folder. Failures give an empty result, and a
// budget refusal also stays recorded for the thread.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t le24(const std::uint8_t* p) { return le16(p) | std::uint32_t(p[2]) << 16; }

std::optional<float> read_float(std::string_view s) {
  // std::from_chars takes no leading plus sign, so it is removed here; text left over after the
  // number makes the whole piece invalid.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  float v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint32_t to_pixels(float v) {
  if (std::isnan(v) || v <= 0) return 0;
  // The float constant rounds to 4294967296, and the largest float below it still fits 32 bits, so
  // the cast stays in range.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

PictureInfo jpeg_size(std::span<const std::uint8_t> d) {
  PictureInfo info{"jpg"};
  if (d.size() < 12) return info;
  std::size_t pos = 2;
  // The bound keeps pos + 8, the last byte a frame header is read from, inside the data.
  while (pos + 9 < d.size()) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t m = d[pos + 1];
    // These markers stand alone without a length field, so only their two bytes are passed.
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
    } else if (m == 0xFF) {
      pos += 1;
    } else if ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
               (m >= 0xCD && m <= 0xCF)) {
      // Two marker bytes, two length bytes and one precision byte come first, which puts the
      // height at 5 and the width at 7. C4, C8 and CC are left out of the ranges above because
      // they are no frame headers.
      info.pixel_height = be16(&d[pos + 5]);
      info.pixel_width = be16(&d[pos + 7]);
      return info;
    } else {
      // The length counts its own two bytes but not the marker: a segment with length 16 moves pos
      // by 18.
      pos += 2 + be16(&d[pos + 2]);
    }
  }
  return info;
}

PictureInfo svg_size(std::span<const std::uint8_t> d) {
  PictureInfo info{"svg"};
  const std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(d.data()), std::min<std::size_t>(d.size(), 4096)));
  const std::size_t at = text.find("<svg");
  if (at == std::string::npos) return info;
  const std::size_t gt = text.find('>', at);
  const std::string_view tag = std::string_view(text).substr(at, gt == std::string::npos ? std::string::npos : gt - at);
  const auto w = svg_attribute_number(tag, "width");
  const auto h = svg_attribute_number(tag, "height");
  // Width and height count only as a pair; with one missing, the viewBox decides. A viewBox of "0
  // 0 24 16" gives 24 by 16.
  if (w && h) {
    info.pixel_width = to_pixels(*w);
    info.pixel_height = to_pixels(*h);
    return info;
  }
  const std::size_t vb = tag.find("viewBox=");
  if (vb == std::string_view::npos) return info;
  std::string_view value;
  std::size_t start = vb + 8;
  if (start < tag.size()) {
    next_code_point(tag, start);  // the opening quote, whatever its width
    const std::size_t end = tag.find_first_of("'\"", start);
    if (end != std::string_view::npos) value = tag.substr(start, end - start);
  }
  const auto numbers = parse_number_list(value);
  if (numbers.size() == 4) {
    info.pixel_width = to_pixels(numbers[2]);
    info.pixel_height = to_pixels(numbers[3]);
  }
  return info;
}

// The picture in the cache charged once more, or nothing when the budget refuses it.
std::optional<std::optional<std::vector<std::uint8_t>>> from_cache(const std::string& key) {
  PictureBudget& budget = thread_picture_budget();
  auto it = budget.cache.find(key);
  // The outer optional tells whether the key was cached, the inner one whether the budget let it
  // through; callers return the inner one as it is.
  if (it == budget.cache.end()) return std::nullopt;
  if (!check_picture_budget(it->second.size())) return std::optional<std::vector<std::uint8_t>>();
  return std::optional<std::vector<std::uint8_t>>(it->second);
}

std::optional<std::vector<std::uint8_t>> charge_and_cache(const std::string& key, std::vector<std::uint8_t> bytes) {
  // Charged first, so refused bytes do not enter the cache.
  if (!check_picture_budget(bytes.size())) return std::nullopt;
  thread_picture_budget().cache[key] = bytes;
  return bytes;
}

struct PictureFd {
  int fd = -1;
  ~PictureFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<PictureInfo> sniff_picture(std::span<const std::uint8_t> d) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 8 && std::equal(kPng, kPng + 8, d.begin())) {
    // The size fields end at byte 24; a shorter PNG is treated as no picture.
    if (d.size() < 24) return std::nullopt;
    return PictureInfo{"png", be32(&d[16]), be32(&d[20])};
  }
  if (d.size() >= 4 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F' && d[3] == '8') {
    if (d.size() < 10) return std::nullopt;
    return PictureInfo{"gif", le16(&d[6]), le16(&d[8])};
  }
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return jpeg_size(d);
  const auto at = [&](std::size_t pos, std::string_view s) {
    return std::string_view(reinterpret_cast<const char*>(d.data()) + pos, s.size()) == s;
  };
  // 31 bytes cover the reads of the three variants below, the furthest being the byte at offset
  // 29.
  if (d.size() >= 31 && at(0, "RIFF") && at(8, "WEBP")) {
    PictureInfo info{"webp"};
    if (at(12, "VP8X")) {
      // This variant stores each side minus one in 24 bits, so a stored 799 means 800 pixels.
      info.pixel_width = le24(&d[24]) + 1;
      info.pixel_height = le24(&d[27]) + 1;
    } else if (at(12, "VP8L")) {
      // Two 14-bit sides minus one are packed from the lowest bit up: the width in bits 0 to 13,
      // the height in bits 14 to 27.
      const std::uint32_t v = le16(&d[21]) | le16(&d[23]) << 16;
      info.pixel_width = (v & 0x3FFF) + 1;
      info.pixel_height = ((v >> 14) & 0x3FFF) + 1;
    } else if (at(12, "VP8 ")) {
      // The top two bits of each field are a scaling hint and are masked off.
      info.pixel_width = le16(&d[26]) & 0x3FFF;
      info.pixel_height = le16(&d[28]) & 0x3FFF;
    }
    return info;
  }
  const std::string head = ascii_lower(
      lossy_utf8(std::string_view(reinterpret_cast<const char*>(d.data()), std::min<std::size_t>(d.size(), 1024))));
  if (head.find("<svg") != std::string::npos) return svg_size(d);
  return std::nullopt;
}

// Cuts a unit off a length: "120px" gives "120", while "-5" gives an empty text that read_float
// then rejects.
std::string_view take_number_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  return text.substr(0, n);
}

std::optional<float> svg_attribute_number(std::string_view text, std::string_view name) {
  // The leading space keeps "stroke-width=" from being taken for "width=".
  const std::string needle = " " + std::string(name) + "=";
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + needle.size();
  if (pos >= text.size()) return std::nullopt;
  const std::size_t delimiter_start = pos;
  next_code_point(text, pos);
  const std::string_view delimiter = text.substr(delimiter_start, pos - delimiter_start);
  const std::size_t end = text.find(delimiter, pos);
  if (end == std::string_view::npos) return std::nullopt;
  return read_float(take_number_prefix(text.substr(pos, end - pos)));
}

std::vector<float> parse_number_list(std::string_view text) {
  std::vector<float> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(" ,", start);
    if (end == std::string_view::npos) end = text.size();
    // An empty piece, as between the comma and the space of "0, 0", is no number and drops out
    // here.
    if (auto v = read_float(text.substr(start, end - start))) out.push_back(*v);
    start = end + 1;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> load_picture_with_budget(const ZipArchive& zip, std::string_view part_name) {
  if (picture_budget_exceeded()) return std::nullopt;
  const std::string key(part_name);
  if (auto cached = from_cache(key)) return std::move(*cached);
  // A picture larger than any entry is read is refused as a large picture, never cut or left out.
  if (auto index = find_package_entry(zip, part_name); index && zip.entries()[*index].uncompressed_size > kMaxZipEntryBytes) {
    (void)check_picture_budget(kPictureBudgetBytes + 1);
    // One byte above the whole limit is refused whatever was charged before, which sets the sticky
    // flag.
    return std::nullopt;
  }
  auto bytes = read_zip_entry(zip, part_name);
  if (!bytes) return std::nullopt;
  return charge_and_cache(key, std::move(*bytes));
}

std::optional<std::vector<std::uint8_t>> load_file_picture(const std::string& cache_key,
                                                           const std::filesystem::path& file,
                                                           const std::filesystem::path& root) {
  if (picture_budget_exceeded()) return std::nullopt;
  if (auto cached = from_cache(cache_key)) return std::move(*cached);
  // Opened without blocking (a FIFO never stalls the read) and checked as opened.
  PictureFd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxLinkedPictureBytes)
    return std::nullopt;
  std::error_code ec;
  const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // The descriptor's link names the file that was really opened, so exchanging the path after the
  // open cannot change what is checked.
  const std::filesystem::path real_file =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(f.fd), ec);
  if (ec) return std::nullopt;
  // The closing slash keeps "/docs-old/a.png" from passing as inside "/docs".
  const std::string root_text = real_root.native() == "/" ? "/" : real_root.native() + "/";
  if (real_file.native().compare(0, root_text.size(), root_text) != 0) return std::nullopt;

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(f.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The file may have shrunk since fstat; what was read is kept and the buffer is cut to it.
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return charge_and_cache(cache_key, std::move(bytes));
}

std::optional<std::vector<std::uint8_t>> load_linked_picture(const std::filesystem::path& document,
                                                             std::string_view reference) {
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the file name.
  const std::string decoded = percent_decode_utf8(reference.substr(0, reference.find_first_of("?#")));
  if (decoded.empty() || decoded[0] == '/' || decoded[0] == '\\' || decoded.find(':') != std::string::npos)
    return std::nullopt;
  std::string relative = decoded;
  for (char& c : relative)
    if (c == '\\') c = '/';
  // Checked after decoding and after backslashes became slashes, so "%2e%2e" and "..\" are caught
  // as well.
  for (std::string_view segment : split_path_segments(relative, '/'))
    if (segment == "..") return std::nullopt;
  const std::filesystem::path folder = document.parent_path();
  if (folder.empty()) return std::nullopt;
  const std::filesystem::path file = folder / relative;
  // Keyed by the path's bytes, as the file system compares names: "A.png" and "a.png" are two files.
  return load_file_picture(file.native(), file, folder);
}

}  // namespace quorla

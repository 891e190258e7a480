// Reader, header maker and in-place updater of the vips native format. None reads the pixel area: the block
// is found where the header says the pixels end.
#include "image/vfile.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/text.h"
#include "formats/span_reader.h"

namespace quorla {

// It opens with the XML declaration that read_vfile_block insists on and holds the closing meta
// tag that rewrite_vfile_fields looks for, so fields can be added later to a file that was given
// this block.
const std::string_view kEmptyVFileBlock =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"http://www.vips.ecs.soton.ac.uk/vips/8.18.7\">\n"
    "  <header>\n"
    "  </header>\n"
    "  <meta>\n"
    "  </meta>\n"
    "</root>\n";

namespace {

// Callers hold the whole header: every field read lies inside it.
std::uint32_t le32(const std::uint8_t* p) { return *SpanReader({p, 4}, ByteOrder::little).u32(); }

Error read_error(const std::filesystem::path& path, const std::string& detail) {
  return fail(fmt::format("Could not read an intermediate file.\n{}: {}", path_text(path), detail));
}

}  // namespace

// Two bands still count as grey; three or more are colour. So 3 bands of 16 bits give 25, the
// value vips_to_8_bit_arguments turns into an srgb conversion, and 1 band of 16 bits gives 26.
std::uint32_t vfile_interpretation(std::uint32_t bands, bool sixteen_bit) {
  const bool grey = bands <= 2;
  return sixteen_bit ? (grey ? 26 : 25) : (grey ? 1 : 22);
}

std::array<std::uint8_t, kVFileHeaderSize> make_vfile_header(std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t bands, bool sixteen_bit) {
  // Zero-filled first, so the bytes from 40 on, which nothing below sets, are written as zeros.
  // The offsets must stay in step with those read_vfile_block reads.
  std::array<std::uint8_t, kVFileHeaderSize> h{};
  patch_u32(h, 0, kVFileMagic, ByteOrder::little);
  patch_u32(h, 4, width, ByteOrder::little);
  patch_u32(h, 8, height, ByteOrder::little);
  patch_u32(h, 12, bands, ByteOrder::little);
  patch_u32(h, 16, sixteen_bit ? 16 : 8, ByteOrder::little);
  // This is the band format code, not a size: vfile_sample_size maps 2 to two bytes and 0 to one,
  // which must agree with the bit count at offset 16.
  patch_u32(h, 20, sixteen_bit ? 2 : 0, ByteOrder::little);
  patch_u32(h, 24, 0, ByteOrder::little);  // not coded
  patch_u32(h, 28, vfile_interpretation(bands, sixteen_bit), ByteOrder::little);
  const float one = 1.0f;  // resolution in both directions
  std::memcpy(&h[32], &one, 4);
  std::memcpy(&h[36], &one, 4);
  return h;
}

// The format code is the index into the table. Callers must test for 0 before multiplying by the
// result, or the pixel area would seem empty and the block would be looked for right behind the
// header.
std::uint32_t vfile_sample_size(std::uint32_t band_format) {
  static constexpr std::array<std::uint32_t, 10> kSizes = {1, 1, 2, 2, 4, 4, 4, 8, 8, 16};
  return band_format < kSizes.size() ? kSizes[band_format] : 0;
}

namespace {

// Coded pixels (CIELAB packed in 4 bytes, Radiance) are read only for their metadata block, which
// follows their 4 one-byte bands like any other pixels.
Result<VFileInfo> read_vfile_block(const std::filesystem::path& path, bool coded_too) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return read_error(path, fd.error());
  std::uint8_t header[kVFileHeaderSize];
  if (auto st = read_exact_at(fd->get(), 0, header, sizeof header); !st) return read_error(path, st.error());
  // The magic is compared as a little-endian number, so a file with the opposite byte order is
  // refused here, before its sizes could be misread.
  if (le32(header) != kVFileMagic) return read_error(path, "not a little-endian vips file");

  VFileInfo info;
  info.width = le32(header + 4);
  info.height = le32(header + 8);
  info.bands = le32(header + 12);
  info.band_format = le32(header + 20);
  const std::uint32_t coding = le32(header + 24);
  info.interpretation = le32(header + 28);
  constexpr std::uint32_t kLabq = 2, kRad = 6;
  const bool packed = (coding == kLabq || coding == kRad) && info.bands == 4 && info.band_format == 0;
  if (coding != 0 && !(coded_too && packed)) return read_error(path, fmt::format("coding {}", coding));
  const std::uint32_t sample = vfile_sample_size(info.band_format);
  if (sample == 0) return read_error(path, fmt::format("format {}", info.band_format));

  // 32-bit factors: the product of the four fits in 2^32^3 * 16 only loosely, so clamp on overflow;
  // an offset past the end simply finds no block.
  unsigned __int128 pixels = static_cast<unsigned __int128>(info.width) * info.height * info.bands * sample;
  // The block starts right after the pixels. For 100 x 50 pixels with 3 one-byte bands that is
  // 15000 + 64 = 15064.
  const unsigned __int128 offset = pixels + kVFileHeaderSize;
  info.xml_offset = offset > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(offset);

  std::string rest;
  // File offsets are signed 64-bit, so a larger one is not tried; `rest` then stays empty and the
  // check for the XML declaration reports that there is no block.
  if (info.xml_offset <= static_cast<std::uint64_t>(INT64_MAX)) {
    auto read = read_rest_at(fd->get(), info.xml_offset);
    if (!read) return read_error(path, read.error());
    rest = std::move(*read);
  }
  // The text may differ in length from the bytes in the file once invalid UTF-8 is replaced, so
  // positions in `xml` are not file positions; only `xml_offset` is.
  info.xml = lossy_utf8(rest);
  if (info.xml.size() < 5 || info.xml.compare(0, 5, "<?xml") != 0) return read_error(path, "no metadata block");
  return info;
}

}  // namespace

Result<VFileInfo> read_vfile_info(const std::filesystem::path& path) { return read_vfile_block(path, false); }

// The view returned points into `info.xml`, so `info` must outlive it; the deleted overload for
// temporaries enforces this.
std::optional<std::string_view> find_vfile_field(const VFileInfo& info, std::string_view name) {
  // The pattern takes in the bracket that ends the opening tag, so it matches only where name is
  // the last attribute, the order vfile_field_element writes.
  const std::string pattern = fmt::format("name=\"{}\">", name);
  const std::string_view xml = info.xml;
  const auto at = xml.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + pattern.size();
  const auto end = xml.find("</field>", begin);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(begin, end - begin);
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  text = trim_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `value` within 32 bits before the next multiplication, so
    // the 64-bit sum cannot overflow. 4294967295 is accepted, 4294967296 gives nothing.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A stored "6" gives 6, while "0", "9" or plain words give 1, so callers need no range check of
// their own.
std::uint32_t read_vfile_orientation(const VFileInfo& info) {
  const auto text = find_vfile_field(info, "orientation");
  if (!text) return 1;
  const auto value = parse_u32_decimal(*text);
  return value && *value >= 1 && *value <= 8 ? *value : 1;
}

bool has_icc_profile_field(const VFileInfo& info) {
  return info.xml.find("name=\"icc-profile-data\"") != std::string::npos;
}

std::string vfile_field_element(const VFileField& field) {
  return fmt::format("<field type=\"{}\" name=\"{}\">{}</field>", field.field_type, field.name, field.value);
}

// The new block is built whole in memory before the file is opened for writing, so a file that
// cannot be read or has no closing meta tag is left as it was. Added fields are not matched
// against kept ones: unless `drop_name` accepts the old element, both stay, and find_vfile_field
// returns the earlier.
Status rewrite_vfile_fields(const std::filesystem::path& path, const std::function<bool(std::string_view)>& drop_name,
                            const std::vector<VFileField>& fields) {
  auto info = read_vfile_block(path, true);
  if (!info) return info.take_error();
  const std::string_view xml = info->xml;
  // The last closing tag is taken, and everything before it is scanned, so elements in the header
  // section are offered to `drop_name` as well.
  const auto meta_end = xml.rfind("</meta>");
  if (meta_end == std::string_view::npos) return fail("Could not read an intermediate file.\nno </meta>");
  const std::string_view head = xml.substr(0, meta_end);
  const std::string_view tail = xml.substr(meta_end);

  std::string block;
  block.reserve(xml.size() + 1024);
  std::size_t pos = 0;
  for (;;) {
    const auto open = head.find("<field ", pos);
    if (open == std::string_view::npos) break;
    const auto close = head.find("</field>", open);
    if (close == std::string_view::npos) break;
    const auto element_end = close + std::strlen("</field>");
    // Text between elements is copied even when the element after it is dropped, so the line
    // breaks and the section tags survive.
    block.append(head.substr(pos, open - pos));
    const std::string_view element = head.substr(open, element_end - open);
    // An element without a name attribute reaches `drop_name` with an empty name.
    std::string_view name;
    if (const auto attr = element.find("name=\""); attr != std::string_view::npos) {
      const auto start = attr + 6;
      const auto quote = element.find('"', start);
      name = element.substr(start, (quote == std::string_view::npos ? element.size() : quote) - start);
    }
    if (!drop_name(name)) block.append(element);
    pos = element_end;
  }
  // What follows the last complete element, or the whole head if there was none, is kept as it
  // stands.
  block.append(head.substr(pos));
  for (const auto& field : fields) {
    block += vfile_field_element(field);
    block += '\n';
  }
  block.append(tail);

  auto update_error = [](const std::string& detail) {
    return fail(fmt::format("Could not update an intermediate file.\n{}", detail));
  };
  auto fd = open_fd(path, O_WRONLY);
  if (!fd) return update_error(fd.error());
  // Cutting at the end of the pixels first means that a shorter new block leaves no remains of the
  // old one behind it.
  if (::ftruncate(fd->get(), static_cast<off_t>(info->xml_offset)) != 0) return update_error(last_os_error_text());
  // Truncating does not move the file position, which is 0 on a newly opened file; without the
  // seek the block would be written over the header and pixels.
  if (::lseek(fd->get(), static_cast<off_t>(info->xml_offset), SEEK_SET) < 0) return update_error(last_os_error_text());
  if (auto st = write_all(fd->get(), block.data(), block.size()); !st) return update_error(st.error());
  return {};
}

// Old elements are dropped before `fields` go in, so an "xmp-data" among them replaces the stored
// one.
Status update_vfile_fields(const std::filesystem::path& path, const std::vector<VFileField>& fields) {
  return rewrite_vfile_fields(path, [](std::string_view name) { return name == "xmp-data"; }, fields);
}

Status update_vfile_fields_dropping_thumbnail(const std::filesystem::path& path,
                                              const std::vector<VFileField>& fields) {
  return rewrite_vfile_fields(
      path, [](std::string_view name) { return name == "exif-data" || name == "jpeg-thumbnail-data"; }, fields);
}

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes. The bytes 77, 97, 110 give 19, 22, 5,
    // 46, which is "TWFu".
    const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over fills two characters, the second padded with zero bits: 77 gives indexes 19
  // and 16, so "TQ==".
  if (size - i == 1) {
    const std::uint32_t v = std::uint32_t(data[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    // Two bytes left over fill three characters: 77, 97 give "TWE=".
    const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  auto flush = [&](int n) {
    // n characters hold 6n bits; 4 give 3 bytes, 3 give 2, 2 and 1 give 1.
    const std::uint32_t bits = group << (6 * (4 - n));
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (n >= 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (n == 4) out.push_back(static_cast<std::uint8_t>(bits));
  };
  for (char c : text) {
    // "=" is skipped and does not end the text, so the length of the last group comes from `count`
    // alone.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '=') continue;
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      flush(4);
      group = 0;
      count = 0;
    }
  }
  // Decodes a last group of fewer than 4 characters. "TQ==" leaves 19 and 16, so `group` is 1232;
  // shifted left by 12 bits, its top byte is 77.
  if (count > 0) flush(count);
  return out;
}

}  // namespace quorla

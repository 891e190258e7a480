// The vips native file format of the intermediates: the 64-byte header, the metadata block after
// the pixels, field lookup, in-place update of the block, and the base64 text of blob fields.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

inline constexpr std::uint32_t kVFileMagic = 0x08F2A6B6;
inline constexpr std::size_t kVFileHeaderSize = 64;

// The block written for an image that carries no fields; vips accepts any namespace URL that
// starts like this one and warns about others.
extern const std::string_view kEmptyVFileBlock;

struct VFileInfo {
  std::string xml;               // the whole metadata block (invalid UTF-8 shown as U+FFFD)
  std::uint64_t xml_offset = 0;  // 64 + the size of the pixel area
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 0;
  std::uint32_t band_format = 0;
  std::uint32_t interpretation = 0;
};

struct VFileField {
  std::string field_type;  // always "VipsBlob" here
  std::string name;
  std::string value;  // base64 text
};

// The interpretation vips gives grey (one or two bands) or colour pixels of 8 or 16 bits.
std::uint32_t vfile_interpretation(std::uint32_t bands, bool sixteen_bit);
// The header of an uncompressed file of such pixels (unsigned char or unsigned short samples).
std::array<std::uint8_t, kVFileHeaderSize> make_vfile_header(std::uint32_t width, std::uint32_t height,
                                                             std::uint32_t bands, bool sixteen_bit);

// Sample size in bytes of a band format, or 0 for one this reader does not know (10 and above).
std::uint32_t vfile_sample_size(std::uint32_t band_format);

Result<VFileInfo> read_vfile_info(const std::filesystem::path& path);
// The value text of the first element with that name attribute, anywhere in the block, as stored.
std::optional<std::string_view> find_vfile_field(const VFileInfo& info, std::string_view name);
void find_vfile_field(VFileInfo&&, std::string_view) = delete;
// 1 to 8; 1 when the field is missing or not a number in that range.
std::uint32_t read_vfile_orientation(const VFileInfo& info);
// True when the block names an embedded colour profile.
bool has_icc_profile_field(const VFileInfo& info);

// Rewrites the block in place: drops every "xmp-data" element, then adds `fields` before </meta>.
Status update_vfile_fields(const std::filesystem::path& path, const std::vector<VFileField>& fields);
// The same, dropping "exif-data" and "jpeg-thumbnail-data" instead.
Status update_vfile_fields_dropping_thumbnail(const std::filesystem::path& path,
                                              const std::vector<VFileField>& fields);
// The general form behind both: drops the elements whose name `drop` accepts, adds `fields`. It
// also takes a file of coded pixels (8-bit CIELAB as vips packs it), which the reader refuses.
Status rewrite_vfile_fields(const std::filesystem::path& path, const std::function<bool(std::string_view)>& drop,
                            const std::vector<VFileField>& fields);

// One field element line as the system writes it (no escaping: values are base64 or numbers).
std::string vfile_field_element(const VFileField& field);

std::string encode_base64(const std::uint8_t* data, std::size_t size);
inline std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  return encode_base64(bytes.data(), bytes.size());
}
// Lenient: white space and "=" anywhere are skipped; any other character outside the alphabet
// gives nothing.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Parses "+123" style unsigned 32-bit decimals after trimming white space; nothing otherwise.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

}  // namespace quorla

// One-frame decoding of the inputs vips does not read: BMP files through ffmpeg (to PAM, read by our
// own PAM reader) and HEVC-coded HEIF pictures through libheif in-process, both into an
// intermediate that carries the container's colour profile, EXIF and XMP (orientations reset).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "image/ffmpeg_decode.h"
#include "image/heif_reader.h"
#include "image/vfile.h"

namespace quorla {

// A parsed HEIF container and the file's bytes.
struct HeifSource {
  HeifInfo info;
  std::vector<std::uint8_t> bytes;
};

// The metadata a HEIF container hands to its intermediate, and whether its colours are display P3
// (nclx primaries 12 without a profile).
struct HeifFrameMetadata {
  std::vector<VFileField> fields;  // "icc-profile-data", "exif-data", "xmp-data" as present, in that order
  bool display_p3 = false;
};
HeifFrameMetadata collect_heif_frame_metadata(const HeifInfo& info, std::span<const std::uint8_t> bytes);

struct PamHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t maxval = 0;
};

// Fills exactly `size` bytes with the next row of PAM samples (big-endian when 16-bit).
using PamRowSource = std::function<Status(std::uint8_t* row, std::size_t size)>;

// Writes PAM-shaped rows as an intermediate: samples scaled to the full 8- or 16-bit range, 16-bit
// samples stored little-endian, the block built from `fields`. Errors are the bare detail.
Result<VFileInfo> write_pam_rows_to_vfile(const PamHeader& header, const PamRowSource& rows,
                                          const std::filesystem::path& vfile, const std::vector<VFileField>& fields);

// The intermediate of a PAM file as ffmpeg writes it; errors read "Could not read the decoded image.\n<detail>".
Result<VFileInfo> convert_pam_to_vfile(const std::filesystem::path& pam, const std::filesystem::path& vfile,
                                       const std::vector<VFileField>& fields);

// The metadata block with these fields, one line each.
std::string build_vfile_xml(const std::vector<VFileField>& fields);

// The primary picture of a HEIF file decoded by libheif, with the container's transformations
// applied, as an intermediate; errors are the bare detail.
Result<VFileInfo> decode_heif_picture_to_vfile(std::span<const std::uint8_t> bytes, const std::filesystem::path& vfile,
                                               const std::vector<VFileField>& fields);

}  // namespace quorla

// The decoding stage: a branch by extension (BMP, camera RAW, SVG, HEIF) or the general path
// (vips copy), then one common tail: upright rotation, XMP orientation reset, colour transform,
// removal of the EXIF thumbnail. Each step writes a new scratch file, except the metadata updates.
#include "image/decode.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "image/exif.h"
#include "image/ffmpeg_decode.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"
#include "image/pix.h"
#include "image/raw.h"
#include "image/svg_input.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

bool is_camera_raw(std::string_view ext) {
  const auto raw = camera_raw_extensions();
  return std::find(raw.begin(), raw.end(), ext) != raw.end();
}

Result<DecodedFrame> write_branch_pixels(const PixelImage& image, ImageJob& job) {
  auto path = new_job_temp_path(job, "v");
  if (!path) return path.take_error();
  if (auto st = write_vfile(*path, image); !st) return st.take_error();
  auto info = read_vfile_info(*path);
  if (!info) return info.take_error();
  return DecodedFrame{*path, std::move(*info), false};
}

Result<DecodedFrame> general_path(const fs::path& input, const ProgressSink& sink, ImageJob& job) {
  // A header may declare far more pixels than the file holds: refuse before vips fills the disk.
  if (auto bytes = read_vips_declared_bytes(input, sink))
    if (auto st = check_temp_room(*bytes); !st) return st.take_error();
  auto path = new_job_temp_path(job, "v");
  if (!path) return path.take_error();
  // A cut file fails instead of decoding its missing part as flat grey; warnings still pass.
  if (auto st = run_vips({"copy", input.string() + "[fail_on=truncated]", path->string()}, sink,
                         make_unreadable_file_message(input));
      !st)
    return st.take_error();
  auto info = read_vfile_info(*path);
  if (!info) return info.take_error();
  return DecodedFrame{*path, std::move(*info), false};
}

// The branch of the input's extension; the general path for everything vips reads itself.
Result<DecodedFrame> decode_branch(const fs::path& input, const ProgressSink& sink, ImageJob& job) {
  const std::string ext = lowercase_extension(input);
  if (ext == "bmp") return decode_with_ffmpeg(input, sink, job, nullptr);
  if (is_camera_raw(ext)) {
    auto image = decode_raw_file(input);
    if (!image) return fail(make_unreadable_file_error(input, image.error()));
    return write_branch_pixels(*image, job);
  }
  if (ext == "svg") {
    auto bytes = read_image_file(input);
    if (!bytes) return bytes.take_error();
    auto image = render_svg_input(*bytes);
    if (!image) return image.take_error();
    return write_branch_pixels(*image, job);
  }
  if (ext == "heic" || ext == "heif") {
    auto frame = decode_heif_input(input, sink, job);
    if (!frame) return frame.take_error();
    if (*frame) return std::move(**frame);
  }
  return general_path(input, sink, job);
}

// The XMP packet's orientation follows the pixels that autorot turned upright.
Status reset_xmp_after_rotation(DecodedFrame& current) {
  const auto text = find_vfile_field(current.info, "xmp-data");
  if (!text) return {};
  auto xmp = decode_base64(*text);
  if (!xmp) return {};
  reset_xmp_orientation(*xmp);
  if (auto st = update_vfile_fields(current.path, {{"VipsBlob", "xmp-data", encode_base64(*xmp)}}); !st) return st;
  auto info = read_vfile_info(current.path);
  if (!info) return info.take_error();
  current.info = std::move(*info);
  return {};
}

// The EXIF thumbnail shows the picture before any edit; it goes rather than contradict the result.
Status drop_exif_thumbnail(DecodedFrame& current) {
  const auto text = find_vfile_field(current.info, "exif-data");
  if (!text) return {};
  auto bytes = decode_base64(*text);
  if (!bytes) return {};
  auto exif = parse_exif_block(*bytes, false);  // with or without its "Exif\0\0"
  if (!exif) return {};
  // A thumbnail directory goes too when all it holds is a thumbnail record that points past the block.
  if (exif->ifd1.empty() && !exif->thumbnail && !has_thumbnail_directory(*bytes)) return {};
  std::vector<std::uint8_t> rewritten(kExifPrefix.begin(), kExifPrefix.end());
  const auto written = write_exif_block(*exif, false);
  rewritten.insert(rewritten.end(), written.begin(), written.end());
  if (auto st = update_vfile_fields_dropping_thumbnail(current.path, {{"VipsBlob", "exif-data", encode_base64(rewritten)}}); !st)
    return st;
  auto info = read_vfile_info(current.path);
  if (!info) return info.take_error();
  current.info = std::move(*info);
  return {};
}

Status run_step(DecodedFrame& current, std::vector<std::string> args_after_paths, std::string_view op,
                const ProgressSink& sink, ImageJob& job, std::string_view failure_message) {
  auto next = new_job_temp_path(job, "v");
  if (!next) return next.take_error();
  std::vector<std::string> args = {std::string(op), current.path.string(), next->string()};
  args.insert(args.end(), args_after_paths.begin(), args_after_paths.end());
  if (auto st = run_vips(std::move(args), sink, failure_message); !st) return st;
  auto info = read_vfile_info(*next);
  if (!info) return info.take_error();
  current.path = *next;
  current.info = std::move(*info);
  return {};
}

}  // namespace

Result<DecodedImage> load_image_to_vfile(ImageJob& job, const DecodeOptions& options) {
  const ProgressSink& sink = job.context;
  auto branch = decode_branch(job.input, sink, job);
  if (!branch) return branch.take_error();
  DecodedFrame current = std::move(*branch);
  sink.report(0.3f);

  if (read_vfile_orientation(current.info) >= 2) {
    if (auto st = run_step(current, {}, "autorot", sink, job, job.failure); !st) return st.take_error();
    if (auto st = reset_xmp_after_rotation(current); !st) return st.take_error();
  }

  std::vector<std::string> profile;
  if (has_icc_profile_field(current.info) && options.apply_embedded_profile) profile = {"--embedded"};
  else if (current.display_p3) profile = {"--input-profile", "p3"};
  else if (current.info.interpretation == 15) profile = {"--input-profile", "cmyk"};
  if (!profile.empty()) {
    const bool sixteen = current.info.band_format == 2 && options.keep_16_bit;
    std::vector<std::string> args = {"srgb", "--depth", sixteen ? "16" : "8"};
    args.insert(args.end(), profile.begin(), profile.end());
    if (auto st = run_step(current, std::move(args), "icc_transform", sink, job, job.failure); !st)
      return st.take_error();
  }

  if (auto st = drop_exif_thumbnail(current); !st) return st.take_error();
  sink.report(0.6f);
  return DecodedImage{std::move(current.path), std::move(current.info)};
}

}  // namespace quorla

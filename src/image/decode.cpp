// The decoding stage: a branch by extension (BMP, camera RAW, SVG, HEIF) or the general path
// (vips copy), then one common tail: upright rotation, XMP orientation reset, colour transform,
// removal of the EXIF thumbnail. Each step writes a new scratch file, except the metadata updates.
#include "image/decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "base/file_io.h"
#include "formats/tiff.h"
#include "image/bmp.h"
#include "image/exif.h"
#include "image/frame_decode.h"
#include "image/ffmpeg_decode.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"
#include "image/pix.h"
#include "image/picture_check.h"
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

// What vips reads a source with: a cut file fails instead of decoding its missing part as flat
// grey; warnings still pass.
std::string source_argument(const fs::path& input) { return input.string() + "[fail_on=truncated]"; }

// The EXIF block and colour profile of a JPEG as vips attaches them ("Exif\0\0" and the first APP1's
// payload; the ICC chunks joined), read without decoding.
struct SourceMetadata {
  std::optional<std::vector<std::uint8_t>> exif, icc;
};

// What vipsheader would tell of a JPEG, read from its segments by ourselves: a helper run costs
// more than a whole save of a small picture.
struct JpegSource {
  VipsHeader header;
  SourceMetadata meta;
};

// The orientation vips takes from an EXIF block, when it is plain to see: IFD0's Orientation as one
// SHORT of 1 to 8, or no Orientation in IFD0 or IFD1 (1). Nothing when vips might read it otherwise.
std::optional<std::uint32_t> plain_exif_orientation(std::span<const std::uint8_t> tiff_block) {
  const auto header = tiff::read_header(tiff_block);
  if (!header) return std::nullopt;
  const auto source = tiff::span_source(tiff_block);
  const auto ifd0 = tiff::read_directory(source, header->first_directory, header->order);
  if (!ifd0) return std::nullopt;
  // -1: vips may read it otherwise; 0: none; else the value.
  auto orientation_of = [&](const tiff::Directory& ifd) -> int {
    for (const auto& raw : ifd.entries) {
      const auto entry = tiff::view_entry(raw, header->order);
      if (entry.tag != tiff::kOrientation) continue;
      if (entry.type != tiff::kTypeShort || entry.count != 1) return -1;
      const int v = header->order == ByteOrder::little ? (raw[8] | raw[9] << 8) : (raw[8] << 8 | raw[9]);
      return v >= 1 && v <= 8 ? v : -1;
    }
    return 0;
  };
  const int in_ifd0 = orientation_of(*ifd0);
  if (in_ifd0 < 0) return std::nullopt;
  if (in_ifd0 > 0) return static_cast<std::uint32_t>(in_ifd0);
  if (ifd0->next == 0) return 1u;
  const auto ifd1 = tiff::read_directory(source, ifd0->next, header->order);
  if (!ifd1 || orientation_of(*ifd1) != 0) return std::nullopt;
  return 1u;
}

std::optional<JpegSource> read_jpeg_source(const fs::path& input) {
  auto fd = open_fd(input, O_RDONLY);
  if (!fd) return std::nullopt;
  auto read = read_jpeg_head(fd->get());  // metadata segments precede the scan
  if (!read) return std::nullopt;
  const std::vector<std::uint8_t>& head = read->bytes;
  const JpegSegments* segments = &read->segments;
  auto info = read_jpeg_info(head);
  if (!info || info->precision != 8 || (info->components != 1 && info->components != 3 && info->components != 4))
    return std::nullopt;
  int exif_segments = 0;
  for (const auto& seg : segments->segments)
    if (seg.marker == 0xE1 && seg.end - seg.payload_start >= 4 && std::memcmp(head.data() + seg.payload_start, "Exif", 4) == 0)
      ++exif_segments;
  if (exif_segments > 1) return std::nullopt;
  JpegSource out;
  VipsHeader& h = out.header;
  h.width = info->width;
  h.height = info->height;
  h.bands = info->components;
  h.format = "uchar";
  h.interpretation = info->components == 1 ? "b-w" : info->components == 4 ? "cmyk" : "srgb";
  h.listed = true;
  if (info->exif) {
    const auto orientation = plain_exif_orientation(*info->exif);
    if (!orientation) return std::nullopt;
    h.orientation = *orientation;
    h.fields.push_back("exif-data");
    std::vector<std::uint8_t> exif(kExifPrefix.size() + info->exif->size());
    std::copy(kExifPrefix.begin(), kExifPrefix.end(), exif.begin());
    std::copy(info->exif->begin(), info->exif->end(), exif.begin() + static_cast<std::ptrdiff_t>(kExifPrefix.size()));
    out.meta.exif = std::move(exif);
  }
  if (info->icc_profile) h.fields.push_back("icc-profile-data");
  out.meta.icc = std::move(info->icc_profile);
  return out;
}

// The thumbnail step has work to do: IFD1 or a thumbnail, or a thumbnail record pointing past the block.
bool exif_has_thumbnail(std::span<const std::uint8_t> bytes) {
  auto exif = parse_exif_block(bytes, false);  // with or without its "Exif\0\0"
  if (!exif) return false;
  return !exif->ifd1.empty() || exif->thumbnail || has_thumbnail_directory(bytes);
}

std::uint32_t band_format_number(std::string_view format) {
  static constexpr std::string_view kFormats[] = {"uchar", "char", "ushort", "short", "uint",
                                                  "int",   "float", "complex", "double", "dpcomplex"};
  for (std::uint32_t i = 0; i < std::size(kFormats); ++i)
    if (kFormats[i] == format) return i;
  return 0;
}

std::uint32_t interpretation_number(std::string_view name) {
  if (name == "b-w") return 1;
  if (name == "cmyk") return 15;
  if (name == "lab") return 10;
  if (name == "rgb") return 17;
  if (name == "srgb") return 22;
  if (name == "rgb16") return 25;
  if (name == "grey16") return 26;
  return 0;  // multiband and the rest
}

// The colour step the decode takes for a picture: none, or the icc_transform arguments after the
// two paths. A picture that carries exactly the profile vips converts to is left alone: the step
// would give the same pixels and the same profile back.
// vips's colour step to 8 bits clips a 16-bit alpha band instead of scaling it, so a half
// transparent pixel comes out opaque: such a picture keeps 16 bits through the step, and a second
// step (`needs_depth_step`) brings all its bands to 8 bits together.
std::vector<std::string> colour_step_arguments(bool has_icc, const std::optional<std::vector<std::uint8_t>>& icc,
                                               bool display_p3, bool cmyk, std::uint32_t band_format,
                                               std::uint32_t bands, const DecodeOptions& options) {
  std::vector<std::string> profile;
  if (has_icc && options.apply_embedded_profile) profile = {"--embedded"};
  else if (display_p3) profile = {"--input-profile", "p3"};
  else if (cmyk) profile = {"--input-profile", "cmyk"};
  if (profile.empty()) return {};
  const bool alpha = bands == 2 || bands == 4 || (bands == 5 && cmyk);
  const bool sixteen = band_format == 2 && (options.keep_16_bit || alpha);
  if (options.skip_idle_steps && profile.front() == "--embedded" && band_format == 0 && icc) {
    const auto srgb = vips_srgb_profile();
    if (srgb && *srgb == *icc) return {};
  }
  std::vector<std::string> args = {"srgb", "--depth", sixteen ? "16" : "8"};
  args.insert(args.end(), profile.begin(), profile.end());
  return args;
}

// Whether an embedded profile can describe the picture: its header is whole and names the colour
// space of the picture's bands (grey, RGB or CMYK). Browsers show a picture without a profile that
// does not; vips would read the bands by it anyway (a grey profile makes an RGB picture grey with
// two extra bands). Unknown bytes fit.
bool profile_fits(const std::optional<std::vector<std::uint8_t>>& icc, std::uint32_t bands, bool cmyk) {
  if (!icc) return true;
  if (icc->size() < 128) return false;
  const std::string_view space(reinterpret_cast<const char*>(icc->data()) + 16, 4);
  // Only the three device spaces are judged; a Lab or XYZ profile goes to vips as before.
  if (space != "GRAY" && space != "RGB " && space != "CMYK") return true;
  if (cmyk) return space == "CMYK";
  if (bands == 1 || bands == 2) return space == "GRAY";
  if (bands == 3 || bands == 4) return space == "RGB ";
  return true;
}

// Grey, RGB and CMYK pictures, whose profile the fit test judges (not Lab, XYZ and the like).
bool device_interpretation(std::uint32_t interpretation) {
  return interpretation == 1 || interpretation == 15 || interpretation == 17 || interpretation == 22 ||
         interpretation == 25 || interpretation == 26;
}

// The intermediate without its colour profile: one the picture is shown without.
Status drop_colour_profile(DecodedFrame& current) {
  if (auto st = rewrite_vfile_fields(current.path, [](std::string_view name) { return name == "icc-profile-data"; }, {});
      !st)
    return st;
  auto info = read_vfile_info(current.path);
  if (!info) return info.take_error();
  current.info = std::move(*info);
  return {};
}

// Whether a colour step kept 16 bits only for the alpha band's sake.
bool needs_depth_step(const std::vector<std::string>& colour, const DecodeOptions& options) {
  return !options.keep_16_bit && colour.size() > 2 && colour[2] == "16";
}

std::optional<std::vector<std::uint8_t>> vfile_icc_bytes(const VFileInfo& info) {
  const auto text = find_vfile_field(info, "icc-profile-data");
  if (!text) return std::nullopt;
  return decode_base64(*text);
}

// Whether the BMP's headers declare an alpha channel (image/bmp.h).
bool bmp_file_declares_alpha(const fs::path& input) {
  auto fd = open_fd(input, O_RDONLY | O_NONBLOCK);
  if (!fd) return false;
  std::array<std::uint8_t, kBmpAlphaHeadSize> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return bmp_declares_alpha(std::span(head.data(), got));
}

// A BMP goes to ffmpeg first. Where ffmpeg refuses it (bit fields it does not know) or drops the
// alpha channel its header declares (16-bit pictures with 4 bits of alpha), a picture stored as
// bit fields is read here, exactly, and any other through vips's ImageMagick loader; when that
// fails too, ffmpeg's answer stands.
Result<DecodedFrame> decode_bmp(const fs::path& input, const ProgressSink& sink, ImageJob& job) {
  auto frame = decode_with_ffmpeg(input, sink, job, nullptr);
  if (!frame && frame.error() == kCancelledText) return frame;
  if (frame && frame->info.bands != 1 && frame->info.bands != 3) return frame;
  if (frame && !bmp_file_declares_alpha(input)) return frame;
  if (auto bytes = read_image_file(input))
    if (auto image = read_bitfield_bmp(*bytes)) return write_branch_pixels(*image, job);
  auto path = new_job_temp_path(job, "v");
  if (!path) return path.take_error();
  if (auto st = run_vips({"magickload", input.string(), path->string()}, sink, make_unreadable_file_message(input)); !st) {
    if (st.error() == kCancelledText) return st.take_error();
    return frame;
  }
  auto info = read_vfile_info(*path);
  if (!info) return frame ? std::move(frame) : Result<DecodedFrame>(info.take_error());
  return DecodedFrame{*path, std::move(*info), false};
}

// The branch of the input's extension, when it has one; nothing for the general path, where vips
// reads the source itself.
Result<std::optional<DecodedFrame>> decode_branch(const fs::path& input, const ProgressSink& sink, ImageJob& job) {
  const std::string ext = lowercase_extension(input);
  if (ext == "bmp") {
    auto frame = decode_bmp(input, sink, job);
    if (!frame) return frame.take_error();
    return std::optional<DecodedFrame>(std::move(*frame));
  }
  if (is_camera_raw(ext)) {
    auto image = decode_raw_file(input);
    if (!image) return fail(make_unreadable_file_error(input, image.error()));
    auto frame = write_branch_pixels(*image, job);
    if (!frame) return frame.take_error();
    return std::optional<DecodedFrame>(std::move(*frame));
  }
  if (ext == "svg") {
    auto bytes = read_image_file(input);
    if (!bytes) return bytes.take_error();
    auto image = render_svg_input(*bytes);
    if (!image) return image.take_error();
    auto frame = write_branch_pixels(*image, job);
    if (!frame) return frame.take_error();
    return std::optional<DecodedFrame>(std::move(*frame));
  }
  if (ext == "heic" || ext == "heif") return decode_heif_input(input, sink, job);
  return std::optional<DecodedFrame>();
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

// One step into a new intermediate; `from` is the current intermediate, or the source itself
// when this is the first step. With `unreadable`, a failure is the file's: it could not be read.
Status run_step_from(const std::string& from, DecodedFrame& current, std::vector<std::string> args_after_paths,
                     std::string_view op, const ProgressSink& sink, ImageJob& job, std::string_view failure_message,
                     const fs::path* unreadable = nullptr) {
  auto next = new_job_temp_path(job, "v");
  if (!next) return next.take_error();
  std::vector<std::string> args = {std::string(op), from, next->string()};
  args.insert(args.end(), args_after_paths.begin(), args_after_paths.end());
  if (auto st = unreadable ? run_vips_reading(std::move(args), sink, *unreadable)
                           : run_vips(std::move(args), sink, failure_message);
      !st)
    return st;
  auto info = read_vfile_info(*next);
  if (!info) return info.take_error();
  current.path = *next;
  current.info = std::move(*info);
  return {};
}

Status run_step(DecodedFrame& current, std::vector<std::string> args_after_paths, std::string_view op,
                const ProgressSink& sink, ImageJob& job, std::string_view failure_message) {
  return run_step_from(current.path.string(), current, std::move(args_after_paths), op, sink, job, failure_message);
}

// The steps after the first intermediate: upright rotation, the colour step, the thumbnail's removal.
// `depth_step_due`: the first step was the colour step, and it kept 16 bits for the alpha band.
Status finish_intermediate(DecodedFrame& current, ImageJob& job, const DecodeOptions& options, bool rotated,
                           bool coloured, bool depth_step_due = false) {
  const ProgressSink& sink = job.context;
  if (rotated) {
    if (auto st = reset_xmp_after_rotation(current); !st) return st;
  } else if (read_vfile_orientation(current.info) >= 2) {
    if (auto st = run_step(current, {}, "autorot", sink, job, job.failure); !st) return st;
    if (auto st = reset_xmp_after_rotation(current); !st) return st;
  }
  if (!coloured) {
    const bool cmyk = current.info.interpretation == 15;
    const auto icc = vfile_icc_bytes(current.info);
    if (has_icc_profile_field(current.info) && options.apply_embedded_profile &&
        device_interpretation(current.info.interpretation) && !profile_fits(icc, current.info.bands, cmyk))
      if (auto st = drop_colour_profile(current); !st) return st;
    auto args = colour_step_arguments(has_icc_profile_field(current.info), icc, current.display_p3, cmyk,
                                      current.info.band_format, current.info.bands, options);
    const bool depth_step = needs_depth_step(args, options);
    if (!args.empty()) {
      const DecodedFrame before = current;
      auto st = run_step(current, args, "icc_transform", sink, job, job.failure);
      // A profile the colour step cannot read is one the picture is shown without.
      if (!st && st.error() != kCancelledText && args.back() == "--embedded") {
        current = before;
        if (auto dropped = drop_colour_profile(current); !dropped) return dropped;
        args = colour_step_arguments(false, std::nullopt, current.display_p3, cmyk, current.info.band_format,
                                     current.info.bands, options);
        st = args.empty() ? Status() : run_step(current, args, "icc_transform", sink, job, job.failure);
      }
      if (!st) return st;
    }
    if (depth_step)
      if (auto st = run_step(current, {"srgb"}, "colourspace", sink, job, job.failure); !st) return st;
  } else if (depth_step_due) {
    if (auto st = run_step(current, {"srgb"}, "colourspace", sink, job, job.failure); !st) return st;
  }
  return drop_exif_thumbnail(current);
}

// The general path: vips reads the source. One header query tells the size (refused at once when
// its intermediate cannot fit the scratch folder), the orientation and the metadata; the first
// step that has work to do reads the source itself, and when none has, the saver may read it too.
Result<DecodedImage> decode_general(ImageJob& job, const DecodeOptions& options) {
  const ProgressSink& sink = job.context;
  const fs::path& input = job.input;
  const std::string ext = lowercase_extension(input);
  std::optional<SourceMetadata> meta;
  std::optional<VipsHeader> header;
  if (ext == "jpg" || ext == "jpeg") {
    if (auto own = read_jpeg_source(input)) {
      header = std::move(own->header);
      meta = std::move(own->meta);
    }
  }
  if (!header) header = read_vips_header(input, sink);
  if (header)
    if (auto bytes = header->declared_bytes())
      if (auto st = check_temp_room(*bytes); !st) return st.take_error();

  DecodedFrame current;
  bool rotated = false, coloured = false, depth_step_due = false;
  std::string first_op = "copy";
  std::vector<std::string> first_args;
  // A profile that does not fit the picture is dropped from the intermediate, after the copy.
  const bool misfit = header && meta && meta->icc && options.apply_embedded_profile &&
                      !profile_fits(meta->icc, header->bands ? *header->bands : 0, header->interpretation == "cmyk");
  // Pixels vips keeps packed (8-bit CIELAB) are unpacked into sRGB first: the intermediate holds
  // plain samples only.
  const bool coded = header && !header->coding.empty() && header->coding != "none";
  if (coded) {
    first_op = "colourspace";
    first_args = {"srgb"};
  } else if (header && header->listed && options.skip_idle_steps && !misfit) {
    const bool has_icc = header->has("icc-profile-data");
    const bool icc_known = meta && (meta->icc.has_value() == has_icc);
    const std::uint32_t band_format = band_format_number(header->format);
    auto colour = colour_step_arguments(has_icc, icc_known ? meta->icc : std::nullopt, false,
                                        header->interpretation == "cmyk", band_format,
                                        header->bands ? *header->bands : 0, options);
    const bool has_exif = header->has("exif-data");
    const bool thumbnail = has_exif && !(meta && meta->exif && !exif_has_thumbnail(*meta->exif));
    const bool turn = header->orientation >= 2;
    // The metadata fields savers read, as vips attaches them to the source.
    const bool fields_known = header->width && header->height && header->bands && (!has_exif || (meta && meta->exif)) &&
                              (!has_icc || icc_known);
    auto source_info = [&](std::uint32_t format, std::uint32_t interpretation) {
      VFileInfo info;
      std::vector<VFileField> fields;
      if (has_exif && meta && meta->exif) fields.push_back({"VipsBlob", "exif-data", encode_base64(*meta->exif)});
      if (has_icc && icc_known) fields.push_back({"VipsBlob", "icc-profile-data", encode_base64(*meta->icc)});
      info.xml = build_vfile_xml(fields);
      info.width = *header->width;
      info.height = *header->height;
      info.bands = *header->bands;
      info.band_format = format;
      info.interpretation = interpretation;
      return info;
    };
    const bool saver_turns = turn && colour.empty() && options.saver_may_turn;
    const bool saver_colours = !turn && !colour.empty() && options.saver_may_colour && !needs_depth_step(colour, options);
    if (!thumbnail && fields_known && options.source_may_stand_in && (saver_turns || saver_colours)) {
      // One step is all the source needs: the saver runs it into its output.
      sink.report(0.3f);
      VipsStep step{saver_turns ? "autorot" : "icc_transform", saver_turns ? std::vector<std::string>() : colour};
      const bool sixteen = std::find(colour.begin(), colour.end(), "16") != colour.end();
      VFileInfo info = saver_turns ? source_info(band_format, interpretation_number(header->interpretation))
                                   : source_info(sixteen ? 2 : 0, sixteen ? 25 : 22);
      sink.report(0.6f);
      return DecodedImage{fs::path(source_argument(input)), std::move(info), true, std::move(step)};
    }
    if (turn) {
      first_op = "autorot";
      rotated = true;
    } else if (!colour.empty()) {
      first_op = "icc_transform";
      depth_step_due = needs_depth_step(colour, options);
      first_args = std::move(colour);
      coloured = true;
    } else if (!thumbnail && options.source_may_stand_in && fields_known) {
      // Nothing would change the pixels or the metadata: the saver reads the source.
      sink.report(0.3f);
      VFileInfo info = source_info(band_format, interpretation_number(header->interpretation));
      sink.report(0.6f);
      return DecodedImage{fs::path(source_argument(input)), std::move(info), true};
    } else {
      coloured = true;  // none needed: the copy below is the whole decode but the thumbnail
    }
  }

  auto st = run_step_from(source_argument(input), current, first_args, first_op, sink, job, job.failure,
                          first_op == "copy" || coded ? &input : nullptr);
  if (!st && first_op != "copy" && !coded && st.error() != kCancelledText) {
    // A step that reads the source fails for a cut or broken file too: the plain decode says which.
    rotated = coloured = depth_step_due = false;
    st = run_step_from(source_argument(input), current, {}, "copy", sink, job, job.failure, &input);
  }
  if (!st) return st.take_error();
  sink.report(0.3f);
  if (auto st2 = finish_intermediate(current, job, options, rotated, coloured, depth_step_due); !st2)
    return st2.take_error();
  sink.report(0.6f);
  return DecodedImage{std::move(current.path), std::move(current.info), false};
}

}  // namespace

bool is_svg_input(const ImageJob& job) { return lowercase_extension(job.input) == "svg"; }

Result<PixelImage> draw_svg_input(ImageJob& job) {
  auto bytes = read_image_file(job.input);
  if (!bytes) return bytes.take_error();
  auto image = render_svg_input(*bytes);
  if (!image) return image.take_error();
  job.context.report(0.3f);
  job.context.report(0.6f);
  return image;
}

bool decode_is_checked(std::string_view extension) {
  return extension == "tif" || extension == "tiff" || extension == "bmp";
}

Status check_picture_decodes(const fs::path& input, const fs::path& shown, const JobContext& context) {
  auto fault = remembered_decode_fault(input, [&]() -> Result<std::optional<std::string>> {
    std::error_code ec;
    const fs::path absolute = fs::absolute(input, ec);
    if (ec) return std::optional<std::string>();
    auto job = new_image_job(absolute, context);
    if (!job) return std::optional<std::string>();
    // The branch of the file's kind, as conversion runs it; else the loader vips reads it with,
    // every pixel of the picture read (the first page, as conversion reads it) and nothing written.
    auto branch = decode_branch(job->input, context, *job);
    Status read;
    if (!branch) read = branch.take_error();
    else if (!*branch) read = run_vips_reading({"avg", source_argument(job->input)}, context, shown);
    if (read) return std::optional<std::string>();
    if (read.error() == kCancelledText) return read.take_error();
    // The branch names the file it read: the message is the shown file's all the same.
    const std::string& message = read.error();
    const auto newline = message.find('\n');
    return std::optional<std::string>(newline == std::string::npos
                                          ? make_unreadable_file_message(shown)
                                          : make_unreadable_file_error(shown, std::string_view(message).substr(newline + 1)));
  });
  if (!fault) return fault.take_error();
  if (*fault) return fail(**fault);
  return {};
}

std::optional<VipsHeader> read_jpeg_header(const fs::path& file) {
  auto source = read_jpeg_source(file);
  if (!source) return std::nullopt;
  return std::move(source->header);
}

Result<DecodedImage> load_image_to_vfile(ImageJob& job, const DecodeOptions& options) {
  const ProgressSink& sink = job.context;
  // The roads ask this before they start; asked again, it is remembered, and no decode goes without it.
  if (auto st = check_picture_file(job.input, job.source); !st) return st.take_error();
  auto branch = decode_branch(job.input, sink, job);
  if (!branch) return branch.take_error();
  if (!*branch) return decode_general(job, options);
  DecodedFrame current = std::move(**branch);
  sink.report(0.3f);
  if (auto st = finish_intermediate(current, job, options, false, false); !st) return st.take_error();
  sink.report(0.6f);
  return DecodedImage{std::move(current.path), std::move(current.info), false};
}

}  // namespace quorla

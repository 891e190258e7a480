// The encoding stage. vips targets run once each; the HEIC and BMP targets prepare the picture
// and hand it to their writers; a TIFF gets its EXIF merged afterwards.
#include "image/encode.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "core/file_kinds.h"
#include "image/bmp.h"
#include "image/byte_source.h"
#include "image/exif.h"
#include "image/heic_enc.h"
#include "image/helper_runs.h"
#include "image/jpeg.h"
#include "image/tiff_meta.h"
#include "image/vips_adapter.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// The quality as text for a vips argument, held to 1..100: a stored 0 gives "1" and 200 gives
// "100". An unset quality gives `fallback`, which is passed on as it stands.
std::string clamped_quality(const EncodeOptions& options, int fallback) {
  if (!options.quality) return std::to_string(fallback);
  const int q = *options.quality;
  return std::to_string(q < 1 ? 1 : q > 100 ? 100 : q);
}

// Flattens pictures with alpha (2 bands, 4 that are not CMYK) and anything over 4 bands.
bool needs_flatten(const VFileInfo& info) {
  // Interpretation 15 is vips' CMYK, whose fourth band is ink and not alpha: 4 bands with
  // interpretation 22 (sRGB) are flattened, 4 bands with 15 are kept. 1 and 3 bands never are.
  return info.bands == 2 || info.bands > 4 || (info.bands == 4 && info.interpretation != 15);
}

// `current` and `info` move on together, and only once the flattened file has been written and its
// header read; on a failure both still describe the unflattened picture.
Status flatten_if_needed(ImageJob& job, fs::path& current, VFileInfo& info) {
  if (!needs_flatten(info)) return {};
  auto flat = new_job_temp_path(job, "v");
  if (!flat) return flat.take_error();
  // The white must be on the scale of the samples: 255 in a 16-bit picture would be nearly black.
  if (auto st = run_vips({"flatten", current.string(), flat->string(), "--background",
                          std::string(white_of_band_format(info.band_format))},
                         job.context, job.failure);
      !st)
    return st;
  // Flattening changes the band count, which the callers test next, so the header is read again.
  auto flat_info = read_vfile_info(*flat);
  if (!flat_info) return flat_info.take_error();
  current = *flat;
  info = std::move(*flat_info);
  return {};
}

// One vips saver run: `op` with the intermediate and the output, then `args`; no metadata at all
// when the options say so.
Status save_with_vips(ImageJob& job, const Encoding& e, std::string_view op, std::vector<std::string> args) {
  // Added before the two ways part, so that the bracketed form carries it as well.
  if (e.options.strip_metadata) args.insert(args.end(), {"--keep", "none"});
  if (e.step) {
    // The step writes the output itself, the saver's arguments riding on the output's name.
    const std::string options = saver_options_in_brackets(args);
    // `op` is not used here: vips picks the saver from the output name's suffix. The step's own
    // arguments follow the output, as in "autorot in out.jpg[Q=90]".
    std::vector<std::string> all = {e.step->op, e.intermediate.string(),
                                    e.output.string() + (options.empty() ? "" : "[" + options + "]")};
    all.insert(all.end(), e.step->args.begin(), e.step->args.end());
    if (auto st = run_vips(std::move(all), job.context, job.failure); !st) return st;
    // Called whatever the output format is; a file that `read_jpeg_head` does not accept is left
    // as it was.
    if (e.step->op == "autorot") reset_jpeg_xmp_orientation(e.output);
    return {};
  }
  std::vector<std::string> all = {std::string(op), e.intermediate.string(), e.output.string()};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return run_vips(std::move(all), job.context, job.failure);
}

}  // namespace

// {"--Q", "90", "--optimize-coding", "--keep", "none"} becomes "Q=90,optimize_coding,keep=none".
// Only names have their dashes changed; values are copied unquoted, so they must not hold a comma
// or a bracket.
std::string saver_options_in_brackets(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].starts_with("--")) continue;
    std::string name = args[i].substr(2);
    std::replace(name.begin(), name.end(), '-', '_');
    if (!out.empty()) out += ',';
    out += name;
    // An argument counts as the value unless it begins with "--"; `++i` consumes it, so the loop
    // goes on at the next name.
    if (i + 1 < args.size() && !args[i + 1].starts_with("--")) out += "=" + args[++i];
  }
  return out;
}

// Best effort: a file that cannot be opened or parsed is left alone and nothing is reported, so
// the save still counts as done.
void reset_jpeg_xmp_orientation(const fs::path& jpeg) {
  static constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
  auto fd = open_fd(jpeg, O_RDWR);
  if (!fd) return;
  auto read = read_jpeg_head(fd->get());
  if (!read) return;
  std::vector<std::uint8_t>& head = read->bytes;
  const JpegSegments* segments = &read->segments;
  for (const auto& seg : segments->segments) {
    // EXIF uses the same APP1 marker (0xE1), so the name at the start of the payload tells the two
    // apart. The length is tested first, which keeps `memcmp` inside the segment.
    if (seg.marker != 0xE1 || seg.end - seg.payload_start < sizeof kXmpName ||
        std::memcmp(head.data() + seg.payload_start, kXmpName, sizeof kXmpName) != 0)
      continue;
    // A view into `head`, not a copy: the reset edits these bytes in place and cannot change their
    // number, so the segment lengths and all offsets after it stay valid.
    const std::span<std::uint8_t> packet(head.data() + seg.payload_start, seg.end - seg.payload_start);
    const std::vector<std::uint8_t> before(packet.begin(), packet.end());
    reset_xmp_orientation(packet);
    // Writes only a packet that changed. The position in `head` serves as the file offset, since
    // `head` starts at the file's first byte.
    if (std::equal(packet.begin(), packet.end(), before.begin()))
      continue;
    (void)!::pwrite(fd->get(), packet.data(), packet.size(), static_cast<off_t>(seg.payload_start));
  }
}

// The numbers are vips' band formats: 0 and 1 are unsigned and signed 8-bit, 2 and 3 the same for
// 16-bit.
std::string_view white_of_band_format(std::uint32_t band_format) {
  if (band_format == 0 || band_format == 1) return "255";
  if (band_format == 2 || band_format == 3) return "65535";
  return "1";
}

// No flatten run is needed before this: vips' JPEG saver drops alpha itself, onto the background
// given here.
Status save_jpeg(ImageJob& job, const Encoding& e) {
  return save_with_vips(job, e, "jpegsave",
                        {"--Q", clamped_quality(e.options, 90), "--subsample-mode", "on", "--optimize-coding",
                         "--background", std::string(white_of_band_format(e.info.band_format))});
}

// Must stay in step with the arguments of `save_jpeg`, the default of 90 included, or the same
// request would give different JPEGs by the two ways. The background can be fixed at 255 because
// the samples are 8-bit.
std::string jpeg_save_option_text(const EncodeOptions& options) {
  return "[Q=" + clamped_quality(options, 90) + ",subsample_mode=on,optimize_coding,background=255]";
}

Status save_png(ImageJob& job, const Encoding& e) { return save_with_vips(job, e, "pngsave", {}); }

Status save_webp(ImageJob& job, const Encoding& e) {
  return save_with_vips(job, e, "webpsave", {"--Q", clamped_quality(e.options, 85)});
}

Status save_tiff(ImageJob& job, const Encoding& e) {
  if (auto st = save_with_vips(job, e, "tiffsave", {"--compression", "lzw", "--predictor", "horizontal"}); !st)
    return st;
  // Has to follow the save, as it rewrites the finished file. It returns nothing, so a merge that
  // fails leaves the TIFF as vips wrote it and the save still succeeds.
  if (!e.options.strip_metadata) write_exif_into_tiff(job.input, &e.info, e.output);
  return {};
}

Status save_avif(ImageJob& job, const Encoding& e) {
  return save_with_vips(job, e, "heifsave",
                        {"--compression", "av1", "--Q", clamped_quality(e.options, 60), "--effort", "4", "--bitdepth",
                         "8"});
}

Status save_heic(ImageJob& job, const Encoding& e) {
  auto pixels = heic_pixels(job, e.intermediate);
  if (!pixels) return pixels.take_error();
  std::optional<std::vector<std::uint8_t>> exif, icc;
  if (!e.options.strip_metadata) {
    // The metadata comes from `e.info`, not from the prepared pixels. A missing or undecodable
    // block leaves its optional empty, and the picture is encoded without it.
    if (auto text = find_vfile_field(e.info, "exif-data"))
      if (auto bytes = decode_base64(*text)) exif = make_exif_with_normal_orientation(*bytes);
    if (auto text = find_vfile_field(e.info, "icc-profile-data")) icc = decode_base64(*text);
  }
  return encode_heic_pixels(*pixels, exif, icc, e.options.quality.value_or(85), e.output, job.context);
}

Status save_bmp(ImageJob& job, const Encoding& e) {
  // `e.info` describes the source, so the intermediate's own bands and format are read here.
  auto info = read_vfile_info(e.intermediate);
  if (!info) return info.take_error();
  fs::path current = e.intermediate;
  if (auto st = flatten_if_needed(job, current, *info); !st) return st;
  // The writer is given 8-bit pictures of three bands; grey has one band and goes through this
  // conversion too.
  if (info->band_format != 0 || info->bands != 3) {
    auto srgb = new_job_temp_path(job, "v");
    if (!srgb) return srgb.take_error();
    if (auto st = run_vips({"colourspace", current.string(), srgb->string(), "srgb"}, job.context, job.failure); !st)
      return st;
    current = *srgb;
  }
  // The last chance to cancel: `write_bmp_file` is not given the job's context.
  if (job.context.cancelled()) return fail(kCancelledText);
  return write_bmp_file(current, e.output);
}

Result<fs::path> heic_pixels(ImageJob& job, const fs::path& intermediate) {
  auto info = read_vfile_info(intermediate);
  if (!info) return info.take_error();
  fs::path current = intermediate;
  if (auto st = flatten_if_needed(job, current, *info); !st) return st.take_error();
  // Runs one vips operation into a new scratch file, then moves `current` and `info` on to it, so
  // each test below sees the result of the step before. `args` comes without paths:
  // {"colourspace", "srgb"} becomes "colourspace current next srgb".
  auto step = [&](std::vector<std::string> args) -> Status {
    auto next = new_job_temp_path(job, "v");
    if (!next) return next.take_error();
    args.insert(args.begin() + 1, {current.string(), next->string()});
    if (auto st = run_vips(std::move(args), job.context, job.failure); !st) return st;
    auto next_info = read_vfile_info(*next);
    if (!next_info) return next_info.take_error();
    current = *next;
    *info = std::move(*next_info);
    return {};
  };
  // What a PNG save would have made of it: grey or sRGB, 8 bits (16-bit samples are scaled, never
  // clipped), at most three bands.
  constexpr std::uint32_t kPlain[] = {0, 1, 17, 22, 25, 26};  // multiband, b-w, rgb, srgb, rgb16, grey16
  if (std::find(std::begin(kPlain), std::end(kPlain), info->interpretation) == std::end(kPlain) ||
      (info->bands != 1 && info->bands != 3))
    if (auto st = step({"colourspace", "srgb"}); !st) return st.take_error();
  if (info->band_format == 2 || info->band_format == 3) {
    // The two empty strings stand where the input and output paths go; they are erased again
    // because `step` inserts the real ones at that place.
    auto args = vips_to_8_bit_arguments(info->interpretation, "", "");
    args.erase(args.begin() + 1, args.begin() + 3);
    if (auto st = step(std::move(args)); !st) return st.take_error();
  } else if (info->band_format != 0) {
    // Neither 8-bit unsigned nor 16-bit, such as float: the cast clips to 0..255 without scaling.
    if (auto st = step({"cast", "uchar"}); !st) return st.take_error();
  }
  // vips' colourspace carries extra bands along, so a picture can still have more than three here;
  // the first three hold the colour.
  if (info->bands != 1 && info->bands != 3)
    if (auto st = step({"extract_band", "0", "--n", "3"}); !st) return st.take_error();
  return current;
}

Result<fs::path> flatten_to_png(ImageJob& job, const fs::path& intermediate) {
  auto info = read_vfile_info(intermediate);
  if (!info) return info.take_error();
  fs::path current = intermediate;
  if (auto st = flatten_if_needed(job, current, *info); !st) return st.take_error();
  auto png = new_job_temp_path(job, "png");
  if (!png) return png.take_error();
  // Compression 1 favours speed over size, which suits a scratch file.
  if (auto st = run_vips({"pngsave", current.string(), png->string(), "--bitdepth", "8", "--compression", "1", "--keep",
                          "none"},
                         job.context, job.failure);
      !st)
    return st.take_error();
  return std::move(*png);
}

// A TIFF source is read directly and `info` is ignored; for other kinds a null `info` or a missing
// EXIF field means there is nothing to merge. An EXIF body is itself laid out as a TIFF, so one
// rewrite function serves both.
void write_exif_into_tiff(const fs::path& source, const VFileInfo* info, const fs::path& tiff) {
  const std::string ext = lowercase_extension(source);
  if (ext == "tif" || ext == "tiff") {
    auto fd = open_fd(source, O_RDONLY);
    if (!fd) return;
    FileByteSource bytes(fd->get());
    (void)rewrite_tiff_metadata(tiff, bytes);
    return;
  }
  if (!info) return;
  const auto text = find_vfile_field(*info, "exif-data");
  if (!text) return;
  const auto decoded = decode_base64(*text);
  if (!decoded) return;
  // Built on the bytes of `decoded`, which therefore has to live until the rewrite is done.
  MemoryByteSource bytes(without_exif_prefix(*decoded));
  (void)rewrite_tiff_metadata(tiff, bytes);
}

// Works on a copy, so the caller's block keeps its orientation. 1 means upright, which matches
// pixels that have already been turned; with the old value a viewer would turn them again.
std::vector<std::uint8_t> make_exif_with_normal_orientation(std::span<const std::uint8_t> exif) {
  const auto body = without_exif_prefix(exif);
  std::vector<std::uint8_t> copy(body.begin(), body.end());
  set_tiff_orientation(copy, 1);
  return copy;
}

}  // namespace quorla
